/*
 * Writes archives with ZipWriter and reads them back with readZip, which parses and inflates the
 * file without using the writer, so a mistake in the writer cannot hide itself. The order of calls
 * is create, then addEntry or a beginEntry followed by writes, then finish; reading has to wait
 * for finish, since readZip refuses a file without an end record. Failure cases leave that order
 * on purpose and expect errors. Most expectations compare against literal values rather than
 * against the writer's own constants.
 */
#include "diagnose/zip.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "diagnose/zipcheck.hpp"

namespace tessaro::diagnose {
namespace {

namespace fs = std::filesystem;
using testing::checkWithTools;
using testing::dosDateTime;
using testing::Expected;
using testing::readZip;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override { useUtc(); }
};

// Registered during static initialisation, so googletest knows it before the first test and runs
// SetUp ahead of them all. Googletest takes ownership of the object, so it must not be deleted
// here.
[[maybe_unused]] const auto* environment = ::testing::AddGlobalTestEnvironment(new Environment);

// The odd second matters: DOS time counts in steps of two, so 15 must come back as 14, and the
// fraction is lost altogether.
const LocalTime stamp{2026, 3, 14, 9, 30, 15, 123456};

// Text that compresses well followed by noise that does not, longer than one write chunk.
std::string mixedBytes(std::size_t n) {
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string out;
  // The text is appended in whole 22-byte pieces and may pass the middle a little; the noise then
  // fills up to exactly n. For 300,000 that is 6,819 pieces or 150,018 bytes of text, then 149,982
  // of noise.
  out.reserve(n);
  while (out.size() < n / 2) out += "Platte 3 steht auf 5; ";
  while (out.size() < n) out += static_cast<char>(rng() & 0xff);
  return out;
}

TEST(ZipWriter, EntriesReadBackByteForByte) {
  ScratchDir dir;
  const fs::path archive = dir.path() / "a.zip";
  const std::vector<Expected> entries = {
      {"leer.txt", ""},
      {"kurz.txt", "Tessaro\r\n"},
      {"bilder/schloss-ä.png", mixedBytes(300'000)},
      {"gross.bin", mixedBytes(1'500'000)},
  };
  ZipWriter zip;
  ASSERT_TRUE(zip.create(archive));
  for (const auto& e : entries) {
    // For the empty entry the loop below never runs, so beginEntry without any write must still
    // give a valid entry.
    ASSERT_TRUE(zip.beginEntry(e.name, stamp));
    // Odd-sized pieces, so that chunk boundaries fall anywhere.
    for (std::size_t at = 0; at < e.data.size(); at += 77'777) {
      ASSERT_TRUE(zip.write(std::string_view(e.data).substr(at, 77'777)));
    }
  }
  ASSERT_TRUE(zip.finish());

  auto read = readZip(archive);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); i++) {
    const auto& r = (*read)[i];
    EXPECT_EQ(r.name, entries[i].name);
    EXPECT_EQ(r.data, entries[i].data) << r.name;
    EXPECT_EQ(r.method, 8) << r.name;
    // Bit 11 alone marks the name as UTF-8. Equality also demands that bit 3 is clear, so sizes
    // and CRC must stand in the local header and not in a descriptor after the data.
    EXPECT_EQ(r.flags, 1 << 11) << r.name;
    EXPECT_EQ(r.versionNeeded, 20) << r.name;
    EXPECT_EQ(r.dateTime, (std::array<int, 6>{2026, 3, 14, 9, 30, 14})) << r.name;
  }
  // The noise must not have been stored larger than deflate's worst case.
  EXPECT_LT(fs::file_size(archive), 1'200'000u);
  checkWithTools(archive, entries, dosDateTime(stamp));
}

TEST(ZipWriter, DosStampsStayInTheirRange) {
  struct Case {
    LocalTime when;
    std::array<int, 6> stored;
  };
  // The year is stored in seven bits counted from 1980, so 1980 + 127 = 2107 is the last one.
  // Times outside are moved to the nearest end of the range instead of wrapping.
  const Case cases[] = {
      {{2026, 3, 14, 9, 30, 15, 0}, {2026, 3, 14, 9, 30, 14}},
      {{2026, 12, 31, 23, 59, 59, 999999}, {2026, 12, 31, 23, 59, 58}},
      {{1980, 1, 1, 0, 0, 0, 0}, {1980, 1, 1, 0, 0, 0}},
      {{1970, 1, 1, 0, 0, 0, 0}, {1980, 1, 1, 0, 0, 0}},  // before DOS time began
      {{2200, 6, 1, 12, 0, 0, 0}, {2107, 12, 31, 23, 59, 58}},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const fs::path archive = dir.path() / "t.zip";
    ZipWriter zip;
    ASSERT_TRUE(zip.create(archive));
    ASSERT_TRUE(zip.addEntry("x", "y", c.when));
    ASSERT_TRUE(zip.finish());
    auto read = readZip(archive);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front().dateTime, c.stored) << c.when.year;
  }
}

TEST(ZipWriter, ArchiveWithoutEntriesIsValid) {
  ScratchDir dir;
  const fs::path archive = dir.path() / "leer.zip";
  ZipWriter zip;
  ASSERT_TRUE(zip.create(archive));
  ASSERT_TRUE(zip.finish());
  EXPECT_EQ(fs::file_size(archive), 22u);  // the end record alone
  auto read = readZip(archive);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->empty());
}

TEST(ZipWriter, FailuresAreReportedAndRepeated) {
  ScratchDir dir;
  ZipWriter zip;
  // The folder "fehlt" was never made, so the file cannot be opened.
  auto created = zip.create(dir.path() / "fehlt" / "a.zip");
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().message().find("a.zip"), std::string::npos) << created.error().message();
  // Every later call gives the first error instead of writing anywhere.
  auto entry = zip.addEntry("x", "y", stamp);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().message(), created.error().message());
  EXPECT_FALSE(zip.finish());

  ZipWriter unopened;
  EXPECT_FALSE(unopened.beginEntry("x", stamp));
  ZipWriter noEntry;
  ASSERT_TRUE(noEntry.create(dir.path() / "b.zip"));
  EXPECT_FALSE(noEntry.write("daten ohne Eintrag"));
}

TEST(ZipWriter, CreateTruncatesAnOldFile) {
  ScratchDir dir;
  const fs::path archive = dir.path() / "a.zip";
  // Far longer than the new archive: any old bytes left over would follow the end record, and
  // readZip would refuse them.
  writeText(archive, std::string(100'000, 'x'));
  ZipWriter zip;
  ASSERT_TRUE(zip.create(archive));
  ASSERT_TRUE(zip.addEntry("neu.txt", "neu", stamp));
  ASSERT_TRUE(zip.finish());
  auto read = readZip(archive);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().data, "neu");
}

}  // namespace
}  // namespace tessaro::diagnose
