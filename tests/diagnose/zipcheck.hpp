#pragma once
// Reading back the archives the tests write: an independent reader over zlib's inflate,
// and the system's unzip and Python's zipfile run on the same archive.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "scratch_dir.hpp"
#include "time_zone.hpp"
#include "core/localtime.hpp"

namespace tessaro::diagnose::testing {

struct ReadEntry {
  std::string name;
  std::string data;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t versionNeeded = 0;
  std::array<int, 6> dateTime{};  // year, month, day, hour, minute, second as stored
};

// Walks the end record and the central directory, checks each local header against it,
// inflates every entry and checks its size and CRC-32. Any inconsistency is an error.
Result<std::vector<ReadEntry>> readZip(const std::filesystem::path& archive);

struct Expected {
  std::string name;
  std::string data;
};

// The DOS form of a local time: two-second steps.
std::array<int, 6> dosDateTime(const LocalTime& t);

// Checks with unzip -t and Python's zipfile that the archive holds exactly these entries,
// in this order, deflated, with UTF-8 names and the given stamp. Natively the tools run at
// once (the test is skipped only when one is missing); the Windows build leaves the
// archive and its manifest in $TESSARO_ZIP_CHECK_DIR for a native step after the tests.
void checkWithTools(const std::filesystem::path& archive, const std::vector<Expected>& entries,
                    const std::array<int, 6>& stamp);


}  // namespace tessaro::diagnose::testing
