#pragma once
// What every fuzz target shares: a scratch folder of its own, a check that stops the run with
// the broken rule, and the input as text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "core/utf16.hpp"

namespace tessaro::fuzz {

// A rule the code must keep for every input: a broken one is a finding, like a crash.
#define FUZZ_CHECK(cond, ...)                                                \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, "" __VA_ARGS__);                                  \
      std::fprintf(stderr, "\n");                                            \
      std::abort();                                                          \
    }                                                                        \
  } while (false)

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every zero byte (a format and its arguments, a command line).
inline std::vector<std::string_view> parts(std::string_view in) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto zero = in.find('\0');
    out.push_back(in.substr(0, zero));
    if (zero == std::string_view::npos) return out;
    in.remove_prefix(zero + 1);
  }
}

// One folder per process below the system's temporary folder, emptied at start.
inline std::filesystem::path scratch(std::string_view name) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tessaro-fuzz-" + std::string(name) + "-" +
                                                    std::to_string(static_cast<long long>(::getpid())));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

inline void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tessaro::fuzz
