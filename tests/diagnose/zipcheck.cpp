/*
 * Checks finished archives in two ways. readZip loads the whole file, finds the end record from
 * the back, then walks the central directory and follows each entry to its local header and data,
 * holding both copies of the metadata against each other. Two cursors, one in the directory and
 * one in the data, must land exactly on the next structure, so gaps, overlaps and reordered
 * entries are errors. checkWithTools writes the expected content as a JSON manifest beside the
 * archive and leaves the verdict to outside tools.
 */
#include "diagnose/zipcheck.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/format.hpp"
#include "core/json.hpp"

namespace tessaro::diagnose::testing {

namespace fs = std::filesystem;

namespace {

// ZIP numbers are little-endian. The casts keep bytes from 0x80 up from being sign-extended and
// spoiling the upper bits. There is no range check, so callers first make sure that the bytes
// exist.
std::uint32_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8);
}

std::uint32_t u32(const std::string& b, std::size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }

// Inflates one entry in a single call. The negative window size selects raw deflate, as ZIP stores
// it, without zlib's header and checksum.
Result<std::string> inflateRaw(std::string_view in, std::size_t expectedSize) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail(Error("inflateInit2"));
  // The buffer is exactly as large as the header promises, so a stream that holds more cannot
  // reach Z_STREAM_END and fails below.
  std::string out(expectedSize, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const auto produced = z.total_out;
  const auto consumed = z.total_in;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return fail(errorf("inflate ended with %d", rc));
  if (produced != expectedSize) return fail(errorf("inflated %d bytes, header says %d", produced, expectedSize));
  // Bytes left over mean that the compressed size in the header reaches past the end of the
  // deflate stream.
  if (consumed != in.size()) return fail(errorf("deflate stream used %d of %d bytes", consumed, in.size()));
  return out;
}

// Entry data may be any bytes, but JSON strings must be valid text, so the manifest carries the
// data as hex.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

// Integer division drops the odd second: 15 / 2 * 2 = 14. Years are passed through unchanged, so
// the result matches an archive only for dates DOS can store.
std::array<int, 6> dosDateTime(const LocalTime& t) {
  return {t.year, t.month, t.day, t.hour, t.minute, t.second / 2 * 2};
}

Result<std::vector<ReadEntry>> readZip(const fs::path& archive) {
  const std::string b = readText(archive);
  if (b.size() < 22) return fail(Error("shorter than an end record"));
  std::size_t end = std::string::npos;
  // Begins at the last place where a 22-byte record fits and goes down to 0. The decrement inside
  // the condition lets the unsigned index reach 0 without wrapping: a 22-byte file enters the body
  // once, with i = 0.
  for (std::size_t i = b.size() - 22 + 1; i-- > 0;) {
    if (u32(b, i) == 0x06054b50) {
      end = i;
      break;
    }
  }
  if (end == std::string::npos) return fail(Error("no end record"));
  // This also rules out an archive comment, which would follow the fixed 22 bytes.
  if (end + 22 != b.size()) return fail(Error("bytes after the end record"));
  const std::size_t count = u16(b, end + 10);
  if (u16(b, end + 8) != count) return fail(Error("entry counts differ"));
  const std::size_t dirSize = u32(b, end + 12);
  const std::size_t dirStart = u32(b, end + 16);
  if (dirStart + dirSize != end) return fail(Error("central directory does not end at the end record"));

  std::vector<ReadEntry> entries;
  std::size_t at = dirStart;
  // Where the next local header has to begin. Starting at 0 and moving to the end of each entry's
  // data, it forces entries to lie without gaps and in directory order.
  std::size_t expectedLocal = 0;
  for (std::size_t n = 0; n < count; n++) {
    // The length test must come first, as it keeps u32 from reading past the end of the string.
    if (at + 46 > end || u32(b, at) != 0x02014b50) return fail(errorf("central entry %d broken", n));
    ReadEntry e;
    e.versionNeeded = static_cast<std::uint16_t>(u16(b, at + 6));
    e.flags = static_cast<std::uint16_t>(u16(b, at + 8));
    e.method = static_cast<std::uint16_t>(u16(b, at + 10));
    const std::uint32_t time = u16(b, at + 12), date = u16(b, at + 14);
    // Date is 7 bits of year since 1980, 4 of month, 5 of day; time is 5 bits of hour, 6 of
    // minute, 5 of half seconds. For 09:30:15 the stored time is 9 * 2048 + 30 * 32 + 7 = 19399,
    // which decodes to 9, 30 and 14.
    e.dateTime = {static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 15), static_cast<int>(date & 31),
                  static_cast<int>(time >> 11), static_cast<int>((time >> 5) & 63), static_cast<int>((time & 31) * 2)};
    const std::uint32_t crc = u32(b, at + 16);
    const std::size_t csize = u32(b, at + 20), usize = u32(b, at + 24);
    const std::size_t nameLen = u16(b, at + 28), extraLen = u16(b, at + 30), commentLen = u16(b, at + 32);
    const std::size_t local = u32(b, at + 42);
    e.name = b.substr(at + 46, nameLen);
    // Moves to the next directory entry now, so from here on only the local offset is used to find
    // this entry.
    at += 46 + nameLen + extraLen + commentLen;

    if (local != expectedLocal) return fail(errorf("%s: local header at %d, expected %d", e.name, local, expectedLocal));
    if (local + 30 > dirStart || u32(b, local) != 0x04034b50) return fail(errorf("%s: no local header", e.name));
    if (u16(b, local + 6) != e.flags || u16(b, local + 8) != e.method || u16(b, local + 10) != time ||
        u16(b, local + 12) != date || u32(b, local + 14) != crc || u32(b, local + 18) != csize ||
        u32(b, local + 22) != usize)
      return fail(errorf("%s: local header differs from the central directory", e.name));
    const std::size_t localName = u16(b, local + 26), localExtra = u16(b, local + 28);
    // compare also takes the lengths into account, so a local name that is merely a prefix of the
    // central one fails too.
    if (b.compare(local + 30, localName, e.name) != 0) return fail(errorf("%s: local name differs", e.name));
    const std::size_t data = local + 30 + localName + localExtra;
    if (data + csize > dirStart) return fail(errorf("%s: data runs into the directory", e.name));
    if (e.method != 8) return fail(errorf("%s: method %d, not deflate", e.name, e.method));
    e.data = TRY(inflateRaw(std::string_view(b).substr(data, csize), usize));
    // The CRC covers the uncompressed bytes, so it catches data that inflates to the right length
    // but with wrong content.
    const auto actual = crc32(0L, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
    if (actual != crc) return fail(errorf("%s: CRC %08x, header says %08x", e.name, actual, crc));
    expectedLocal = data + csize;
    entries.push_back(std::move(e));
  }
  // Both cursors are checked once more after the loop. In an empty archive the directory start,
  // its end and the end record are all at 0, so both tests hold.
  if (at != end) return fail(Error("central directory size wrong"));
  if (expectedLocal != dirStart) return fail(Error("gap before the central directory"));
  return entries;
}

// ASSERT and GTEST_SKIP return from this function only, not from the test that called it.
// Statements after the call would still run, so it belongs at the end of a test.
void checkWithTools(const fs::path& archive, const std::vector<Expected>& entries, const std::array<int, 6>& stamp) {
  Json manifest = Json::object();
  Json list = Json::array();
  for (const Expected& e : entries) {
    list.push_back(Json{{"name", e.name}, {"hex", hex(e.data)}, {"date_time", stamp}});
  }
  manifest["entries"] = std::move(list);
  const std::string manifestText = jsonText(manifest);

#ifdef _WIN32
  // Under wine the host's tools cannot be started from here; a native CTest step checks the
  // archives this build wrote.
  const char* dirEnv = std::getenv("TESSARO_ZIP_CHECK_DIR");
  const fs::path dir = dirEnv != nullptr && *dirEnv != '\0' ? fs::path(dirEnv) : fs::path("zipcheck-windows");
  fs::create_directories(dir);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string base = std::string(info->test_suite_name()) + "." + info->name();
  std::string safe;
  // Test names may contain characters such as '/', which cannot be part of a file name. The name
  // is the same for each call within one test, so a second archive replaces the first.
  for (char c : base) safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '.') ? c : '_';
  const fs::path copy = dir / (safe + ".zip");
  fs::copy_file(archive, copy, fs::copy_options::overwrite_existing);
  writeText(fs::path(copy.string() + ".manifest.json"), manifestText);
  std::printf("[ zipcheck ] %s left for the native check\n", copy.string().c_str());
#else
  if (std::system("unzip -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip is not installed";
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  // The command below passes only the archive's path, so the manifest's name has to stay derived
  // from it.
  writeText(fs::path(archive.string() + ".manifest.json"), manifestText);
  const std::string command = format("python3 '%s' '%s' 2>&1", TESSARO_ZIP_CHECKER, archive.string());
  // The command sends stderr into the same pipe, so the tools' complaints appear in the failure
  // message. Reading to the end before pclose keeps the child from blocking on a full pipe.
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr) << command;
  std::string output;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command << "\n" << output;
#endif
}

}  // namespace tessaro::diagnose::testing
