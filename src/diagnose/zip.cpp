/*
 * Streams a ZIP archive to disk through one stdio handle. beginEntry writes a local header with
 * zeroed checksum and sizes, write compresses the data in slices, and endEntry flushes the
 * compressor and seeks back to patch that header. finish appends the central directory built from
 * the collected entries and closes the file. written_ mirrors the length of the file and supplies
 * the offsets, so appended bytes go through put, while putAt overwrites without counting. The
 * first error sticks until create starts a new archive.
 */
#include "diagnose/zip.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

#include <zlib.h>

#include "core/files.hpp"
#include "core/format.hpp"

namespace tessaro::diagnose {

namespace {

constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint16_t versionNeeded = 20;                // deflate
constexpr std::uint16_t versionMadeBy = (3 << 8) | 20;     // Unix, so that unzip applies the mode below
constexpr std::uint32_t fileMode = 0100644u << 16;         // regular file, rw-r--r--
constexpr std::uint16_t flagUtf8 = 1 << 11;
constexpr std::uint16_t methodDeflate = 8;
constexpr std::uint64_t limit32 = std::numeric_limits<std::uint32_t>::max();
// Bounds both the input slices and the output buffer, so their lengths fit zlib's uInt however
// long the data is.
constexpr std::size_t chunkSize = 64 * 1024;

// ZIP fields are little-endian; shifting instead of copying memory gives that order on any host.
// The value 20 becomes the bytes 14 00 in hex.
void le16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; i++) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// DOS time counts from 1980 to 2107 in two-second steps.
std::pair<std::uint16_t, std::uint16_t> dosTimeDate(const LocalTime& t) {
  // Clamps to 1 January 1980, 00:00. Month and day are 1 because zero is not a valid value for
  // either.
  if (t.year < 1980) return {0, (1 << 5) | 1};
  if (t.year > 2107) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
  // Seconds are halved to fit five bits: 13:45:30 gives 26624 + 1440 + 15 = 28079.
  const auto time = static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
  // The year takes the top seven bits: 15 March 2024 gives 22528 + 96 + 15 = 22639.
  const auto date = static_cast<std::uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
  return {time, date};
}

std::int64_t seekTo(std::FILE* f, std::uint64_t offset) {
#ifdef _WIN32
  // Plain fseek takes a long, which has 32 bits on Windows and would fail past 2 GiB.
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET);
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET);
#endif
}

std::int64_t seekEnd(std::FILE* f) {
#ifdef _WIN32
  return _fseeki64(f, 0, SEEK_END);
#else
  return fseeko(f, 0, SEEK_END);
#endif
}

Error writeFailed(const std::string& path, int e) {
  return errorf("m_diagnose_archiv_nicht_schreiben|%s lässt sich nicht schreiben: %s", path, failureReason(e));
}

Error tooLarge() { return errorf("m_diagnose_archiv_zu_gross|Archiv grösser als 4 GiB"); }

}  // namespace

// Lives on the heap because zlib keeps a pointer back to its z_stream: moving the unique_ptr
// leaves the address unchanged, moving the struct itself would break the stream.
struct ZipWriter::Deflater {
  z_stream z{};
  bool ready = false;
  ~Deflater() {
    // deflateEnd may only run on a stream that deflateInit2 has set up.
    if (ready) deflateEnd(&z);
  }
};

ZipWriter::ZipWriter() = default;

ZipWriter::~ZipWriter() { close(); }

// Keeps the first error and returns that one, even when a later failure is passed in.
Status ZipWriter::failed(Error err) {
  if (!error_) error_ = err;
  return fail(*error_);
}

Status ZipWriter::create(const std::filesystem::path& path) {
  close();
  error_.reset();
  entries_.clear();
  open_.reset();
  written_ = 0;
  pathText_ = pathText(path);
#ifdef _WIN32
  file_ = _wfopen(path.c_str(), L"wb");
#else
  file_ = std::fopen(path.c_str(), "wb");
#endif
  if (file_ == nullptr) {
    // Taken at once, since building the message may overwrite errno.
    const int e = errno;
    return failed(
        errorf("m_diagnose_archiv_nicht_anlegen|%s lässt sich nicht anlegen: %s", pathText_, failureReason(e)));
  }
  return {};
}

// Drops an unfinished entry and writes no central directory, so a file closed without finish is
// not a complete archive. Calling it again does nothing, and a stored error stays.
void ZipWriter::close() {
  deflater_.reset();
  open_.reset();
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

// Appends at the current file position, which must be the end of the file; putAt restores it for
// that reason.
Status ZipWriter::put(std::string_view bytes) {
  if (error_) return fail(*error_);
  if (file_ == nullptr) return failed(errorf("m_diagnose_archiv_nicht_offen|Archiv ist nicht geöffnet"));
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    const int e = errno;
    return failed(writeFailed(pathText_, e));
  }
  // Counted only after a complete write, so that it stays equal to the offset of the next byte.
  written_ += bytes.size();
  return {};
}

// Overwrites bytes that are already there, hence no change to written_. The closing seek puts the
// position back at the end for the next put.
Status ZipWriter::putAt(std::uint64_t offset, std::string_view bytes) {
  if (error_) return fail(*error_);
  if (seekTo(file_, offset) != 0 || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
      seekEnd(file_) != 0) {
    const int e = errno;
    return failed(writeFailed(pathText_, e));
  }
  return {};
}

Status ZipWriter::beginEntry(std::string_view name, const LocalTime& modified) {
  if (open_) TRY(endEntry());
  if (error_) return fail(*error_);
  if (name.size() > 0xffff)
    return failed(errorf("m_diagnose_eintragsname_zu_lang|Eintragsname zu lang: %d Bytes", name.size()));
  // The end record counts entries in 16 bits, so the 65535th is the last one accepted.
  if (entries_.size() >= 0xffff)
    return failed(errorf("m_diagnose_zu_viele_eintraege|zu viele Einträge für ein Archiv"));
  // The entry's offset is stored in 32 bits.
  if (written_ > limit32) return failed(tooLarge());

  Entry e;
  e.name = std::string(name);
  std::tie(e.dosTime, e.dosDate) = dosTimeDate(modified);
  e.offset = written_;
  e.crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));

  auto d = std::make_unique<Deflater>();
  // Negative window bits produce a raw deflate stream; ZIP has no place for the zlib header and
  // trailer.
  if (deflateInit2(&d->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return failed(errorf("m_diagnose_deflate_start|deflate lässt sich nicht starten"));
  d->ready = true;

  // CRC and sizes stay zero here and are filled in by endEntry.
  std::string header;
  le32(header, localSignature);
  le16(header, versionNeeded);
  le16(header, flagUtf8);
  le16(header, methodDeflate);
  le16(header, e.dosTime);
  le16(header, e.dosDate);
  le32(header, 0);
  le32(header, 0);
  le32(header, 0);
  le16(header, static_cast<std::uint16_t>(e.name.size()));
  le16(header, 0);
  header += e.name;
  TRY(put(header));
  // Set only after the header is written, so a failure above leaves no entry half open.
  deflater_ = std::move(d);
  open_ = std::move(e);
  return {};
}

Status ZipWriter::deflateChunk(std::string_view bytes, bool last) {
  z_stream& z = deflater_->z;
  std::string out(chunkSize, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR is not a failure here: it comes up when the previous round filled the buffer
    // exactly and nothing is left to produce.
    if (rc == Z_STREAM_ERROR) return failed(errorf("m_diagnose_deflate_fehlgeschlagen|deflate fehlgeschlagen"));
    const std::size_t produced = out.size() - z.avail_out;
    TRY(put(std::string_view(out.data(), produced)));
    open_->compressed += produced;
    // A full output buffer may hide pending output, so a normal slice is done only when the input
    // is used up and room remains. The last call must go on until zlib reports the end of the
    // stream.
    if (last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return {};
  }
}

Status ZipWriter::write(std::string_view bytes) {
  if (error_) return fail(*error_);
  if (!open_) return failed(errorf("m_diagnose_kein_eintrag_offen|kein Eintrag geöffnet"));
  while (!bytes.empty()) {
    const std::string_view part = bytes.substr(0, chunkSize);
    // The checksum covers the uncompressed bytes.
    open_->crc = static_cast<std::uint32_t>(
        crc32(open_->crc, reinterpret_cast<const Bytef*>(part.data()), static_cast<uInt>(part.size())));
    open_->size += part.size();
    TRY(deflateChunk(part, false));
    bytes.remove_prefix(part.size());
  }
  return {};
}

Status ZipWriter::endEntry() {
  if (error_) return fail(*error_);
  if (!open_) return {};
  TRY(deflateChunk({}, true));
  deflater_.reset();
  Entry e = std::move(*open_);
  open_.reset();
  // Sizes are known only now, after the data has been written. An entry that fails here is neither
  // patched nor listed.
  if (e.size > limit32 || e.compressed > limit32)
    return failed(errorf("m_diagnose_eintrag_zu_gross|Eintrag %s grösser als 4 GiB", e.name));
  std::string fields;
  le32(fields, e.crc);
  le32(fields, static_cast<std::uint32_t>(e.compressed));
  le32(fields, static_cast<std::uint32_t>(e.size));
  // The CRC follows 14 bytes of header: a 4-byte signature and five 2-byte fields.
  TRY(putAt(e.offset + 14, fields));
  entries_.push_back(std::move(e));
  return {};
}

Status ZipWriter::addEntry(std::string_view name, std::string_view bytes, const LocalTime& modified) {
  TRY(beginEntry(name, modified));
  TRY(write(bytes));
  return endEntry();
}

Status ZipWriter::finish() {
  TRY(endEntry());
  if (error_) return fail(*error_);
  // The directory begins where the entries end; the end record points back to this offset.
  const std::uint64_t start = written_;
  std::string dir;
  for (const Entry& e : entries_) {
    le32(dir, centralSignature);
    le16(dir, versionMadeBy);
    le16(dir, versionNeeded);
    le16(dir, flagUtf8);
    le16(dir, methodDeflate);
    le16(dir, e.dosTime);
    le16(dir, e.dosDate);
    le32(dir, e.crc);
    le32(dir, static_cast<std::uint32_t>(e.compressed));
    le32(dir, static_cast<std::uint32_t>(e.size));
    le16(dir, static_cast<std::uint16_t>(e.name.size()));
    le16(dir, 0);  // extra field
    le16(dir, 0);  // comment
    le16(dir, 0);  // disk
    le16(dir, 0);  // internal attributes
    le32(dir, fileMode);
    le32(dir, static_cast<std::uint32_t>(e.offset));
    dir += e.name;
  }
  if (start > limit32 || dir.size() > limit32) return failed(tooLarge());
  std::string end;
  le32(end, endSignature);
  le16(end, 0);
  le16(end, 0);
  // The count appears twice, for this disk and for the whole archive, which are the same here.
  le16(end, static_cast<std::uint16_t>(entries_.size()));
  le16(end, static_cast<std::uint16_t>(entries_.size()));
  le32(end, static_cast<std::uint32_t>(dir.size()));
  le32(end, static_cast<std::uint32_t>(start));
  le16(end, 0);
  TRY(put(dir));
  TRY(put(end));
  const bool flushed = std::fflush(file_) == 0;
  const int e = errno;
  // Runs even after a failed flush, so the handle is released either way.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed)
    return failed(errorf("m_diagnose_archiv_nicht_abschliessen|%s lässt sich nicht abschließen: %s", pathText_,
                         failureReason(e)));
  return {};
}

}  // namespace tessaro::diagnose
