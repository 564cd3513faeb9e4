#pragma once
// A ZIP archive written entry by entry: every entry deflated, names in UTF-8, sizes and
// CRC-32 in the local headers (patched in place once an entry is complete).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/localtime.hpp"

namespace tessaro::diagnose {

class ZipWriter {
 public:
  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Creates the file, or truncates it if it exists.
  Status create(const std::filesystem::path& path);
  // Ends an open entry and starts the next one; modified is stored as DOS date and time.
  Status beginEntry(std::string_view name, const LocalTime& modified);
  Status write(std::string_view bytes);
  Status endEntry();
  Status addEntry(std::string_view name, std::string_view bytes, const LocalTime& modified);
  // Ends an open entry, writes the central directory and the end record, closes the file.
  Status finish();
  // Closes the file as it is.
  void close();

 private:
  struct Entry {
    std::string name;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
  };
  struct Deflater;

  Status put(std::string_view bytes);
  Status putAt(std::uint64_t offset, std::string_view bytes);
  Status deflateChunk(std::string_view bytes, bool last);
  Status failed(Error err);

  std::FILE* file_ = nullptr;
  std::string pathText_;
  std::uint64_t written_ = 0;
  std::vector<Entry> entries_;
  std::optional<Entry> open_;
  std::unique_ptr<Deflater> deflater_;
  std::optional<Error> error_;  // the first failure; every later call repeats it
};

}  // namespace tessaro::diagnose
