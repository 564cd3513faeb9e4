#include "diagnose/diagnose.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <system_error>

#include "core/files.hpp"
#include "core/format.hpp"
#include "core/localtime.hpp"
#include "diagnose/zip.hpp"

namespace tessaro::diagnose {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t readBuffer = 256 * 1024;
constexpr std::size_t maxLineBytes = 4 * 1024 * 1024;


// u8string gives UTF-8 on every platform, but in char8_t, hence the copy into a plain string.
std::string utf8Name(const fs::path& p) {
  const std::u8string u = p.filename().u8string();
  return std::string(u.begin(), u.end());
}

// Closes the file on each way out, including the early returns inside TRY.
struct FileCloser {
  std::FILE* f;
  ~FileCloser() {
    if (f != nullptr) std::fclose(f);
  }
};

std::FILE* openRead(const fs::path& p) {
#ifdef _WIN32
  // Windows paths are wide strings; the narrow fopen could not open every name.
  return _wfopen(p.c_str(), L"rb");
#else
  return std::fopen(p.c_str(), "rb");
#endif
}

Error openError(const fs::path& p, int e) {
  return fileError(FileAction::open, p, e);
}

Error readError(const fs::path& p, int e) { return fileError(FileAction::read, p, e); }

Error listError(const fs::path& dir, const std::error_code& ec) {
  return fileError(FileAction::open, dir, ec);
}

Error logError(const Error& cause) { return errorf("m_diagnose_protokoll_lesen|Protokoll lesen: %w", cause); }

// Copies a whole file into one entry of the archive.
Status copyFile(ZipWriter& zip, const fs::path& path, std::string_view name, const LocalTime& t) {
  std::FILE* f = openRead(path);
  if (f == nullptr) return fail(openError(path, errno));
  FileCloser closer{f};
  TRY(zip.beginEntry(name, t));
  std::string buf(readBuffer, '\0');
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n > 0) TRY(zip.write(std::string_view(buf.data(), n)));
    // fread returns less than asked only at the end of the file or on an error, and ferror tells
    // the two apart. A file of an exact multiple of the buffer size ends with a read of 0 bytes.
    if (n < buf.size()) {
      if (std::ferror(f)) return fail(readError(path, errno));
      break;
    }
  }
  return zip.endEntry();
}

// The last maxLogLines lines, streamed through a sliding window; a line ends at LF and
// loses a CR in front of it.
Result<std::deque<std::string>> logTail(const fs::path& path) {
  std::FILE* f = openRead(path);
  if (f == nullptr) return fail(logError(openError(path, errno)));
  FileCloser closer{f};
  std::deque<std::string> window;
  std::string line;
  // A line may fill 4 MiB; the CR in front of its LF does not count.
  auto tooLong = [&] {
    return fail(
        errorf("m_diagnose_protokollzeile_zu_lang|Protokoll lesen: Zeile in %s länger als 4 MiB", pathText(path)));
  };
  auto keep = [&](std::string& l) -> Status {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.size() > maxLineBytes) return tooLong();
    window.push_back(std::move(l));
    l.clear();
    if (window.size() > static_cast<std::size_t>(maxLogLines)) window.pop_front();
    return {};
  };
  std::string buf(readBuffer, '\0');
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    std::string_view chunk(buf.data(), n);
    while (!chunk.empty()) {
      const std::size_t lf = chunk.find('\n');
      line.append(chunk.substr(0, lf));
      if (line.size() > maxLineBytes + 1) return tooLong();
      if (lf == std::string_view::npos) break;
      TRY(keep(line));
      chunk.remove_prefix(lf + 1);
    }
    if (n < buf.size()) {
      if (std::ferror(f)) return fail(logError(readError(path, errno)));
      break;
    }
  }
  if (!line.empty()) TRY(keep(line));
  return window;
}

Status packLog(ZipWriter& zip, const std::deque<std::string>& lines, const LocalTime& t) {
  TRY(zip.beginEntry("log.txt", t));
  for (const std::string& l : lines) {
    TRY(zip.write(l));
    TRY(zip.write("\r\n"));
  }
  return zip.endEntry();
}

struct FoundFile {
  fs::path path;
  std::string name;
  fs::file_time_type time;
};

// The regular files of a folder whose file name passes `wanted`, newest first (by name among
// equal times). Entries that vanish or cannot be looked at while listing are left out.
Result<std::vector<FoundFile>> newestFirst(const fs::path& dir, const std::function<bool(const fs::path&)>& wanted) {
  std::vector<FoundFile> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(listError(dir, ec));
  // Advances with increment(ec) because the ++ of a range loop would throw on an error.
  for (const fs::directory_iterator end; it != end;) {
    std::error_code info;
    const fs::directory_entry& entry = *it;
    // The name test comes first and spares rejected entries the file status query. entry refers
    // into the iterator, so the path is copied out before the increment.
    if (wanted(entry.path()) && entry.is_regular_file(info) && !info) {
      const auto time = entry.last_write_time(info);
      if (!info) files.push_back({entry.path(), utf8Name(entry.path()), time});
    }
    it.increment(ec);
    if (ec) return fail(listError(dir, ec));
  }
  std::sort(files.begin(), files.end(), [](const FoundFile& a, const FoundFile& b) {
    if (a.time != b.time) return a.time > b.time;
    // With equal times the greater name counts as newer, which suits names with a zero-padded
    // timestamp like those of archiveName.
    return a.name > b.name;
  });
  return files;
}

// The newest maxImages PNG files of the captures folder, oldest of them first.
Result<std::vector<FoundFile>> newestImages(const fs::path& dir) {
  auto shots = newestFirst(dir, [](const fs::path& p) {
    std::u8string ext = p.extension().u8string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char8_t c) {
      return (c >= u8'A' && c <= u8'Z') ? static_cast<char8_t>(c - u8'A' + u8'a') : c;
    });
    return ext == u8".png";
  });
  if (!shots) return fail(errorf("m_diagnose_aufnahmen_lesen|Aufnahmen lesen: %w", shots.error()));
  if (shots->size() > static_cast<std::size_t>(maxImages)) shots->resize(maxImages);
  std::reverse(shots->begin(), shots->end());
  return shots;
}

}  // namespace

std::string archiveName(Time t) {
  const LocalTime l = localTime(t);
  // Fixed widths from year down to second make the names sort by time. Two archives from the same
  // second get the same name.
  return format("diagnose-%04d%02d%02d-%02d%02d%02d.zip", l.year, l.month, l.day, l.hour, l.minute, l.second);
}

std::string BerichtText(const Bericht& b, const Inhalt& in) {
  const LocalTime l = localTime(b.Zeit);
  std::string text = "Tessaro - Diagnose\n";
  text += format("Zeitpunkt: %04d-%02d-%02d %02d:%02d:%02d\n", l.year, l.month, l.day, l.hour, l.minute, l.second);
  text += "Fassung:   " + b.Fassung + "\n";
  if (!b.Truhe.empty()) text += "Truhe:     " + b.Truhe + "\n";
  if (!b.Zustand.empty()) text += format("Zustand:   %v\n", b.Zustand);
  text += "\nWas schiefging:\n" + b.Grund + "\n";
  if (!b.Aufnahme.empty()) text += "\nAufgefallen an der Aufnahme:\n";
  for (const std::string& line : b.Aufnahme) text += "- " + line + "\n";
  text += "\nIm Paket:\n";
  if (in.logLines > 0) text += format("  log.txt      die letzten %d Zeilen des Protokolls\n", in.logLines);
  if (in.logFehlt) text += "  log-fehlt.txt  warum das Protokoll fehlt\n";
  if (in.images == 1) text += "  bilder/      die jüngste Aufnahme\n";
  if (in.images > 1) text += format("  bilder/      die %d jüngsten Aufnahmen\n", in.images);
  if (in.bilderFehlen) text += "  bilder-fehlen.txt  warum Aufnahmen fehlen\n";
  if (in.wissen) text += "  wissen.json  das Gemessene zu dieser Truhe\n";
  if (in.wissenFehlt) text += "  wissen-fehlt.txt  warum das Gemessene zu dieser Truhe fehlt\n";
  return text;
}

Result<std::filesystem::path> Pack(const fs::path& baseDir, Bericht bericht, Clock& clock) {
  if (bericht.Zeit == Time{}) bericht.Zeit = clock.now();
  const LocalTime t = localTime(bericht.Zeit);
  const fs::path dir = baseDir / "diagnose";
  if (auto st = makeDirs(dir); !st)
    return fail(errorf("m_diagnose_ordner_anlegen|Diagnoseordner anlegen: %w", st.error()));
  const fs::path path =
      bericht.FesterName.empty() ? dir / archiveName(bericht.Zeit) : baseDir / pathFromText(bericht.FesterName);

  // The sources are looked at before the report is written, so that it lists what the archive
  // holds; a source that cannot be read leaves a note in the archive instead.
  const auto log = logTail(baseDir / "tessaro.log");
  const auto shots = newestImages(baseDir / "captures");
  std::optional<fs::path> knowledge;
  Inhalt in{.logLines = log ? static_cast<int>(log->size()) : 0,
            .logFehlt = !log,
            .images = shots ? static_cast<int>(shots->size()) : 0,
            .bilderFehlen = !shots};
  if (!bericht.Truhe.empty() && !bericht.WissenOrdner.empty()) {
    knowledge = bericht.WissenOrdner / pathFromText(bericht.Truhe + ".json");
    std::error_code ec;
    in.wissen = fs::is_regular_file(*knowledge, ec);
    in.wissenFehlt = !in.wissen;
  }

  ZipWriter zip;
  if (auto st = zip.create(path); !st)
    return fail(errorf("m_diagnose_paket_anlegen|Diagnosepaket anlegen: %w", st.error()));
  if (auto st = zip.addEntry("bericht.txt", BerichtText(bericht, in), t); !st) {
    zip.close();
    return fail(st.error());
  }
  // A note of what is missing that cannot go in leaves its error in the writer: finish() reports it.
  if (!log) {
    (void)zip.addEntry("log-fehlt.txt", log.error().message(), t);
  } else if (auto st = packLog(zip, *log, t); !st) {
    (void)zip.addEntry("log-fehlt.txt", st.error().message(), t);
  }
  if (!shots) {
    (void)zip.addEntry("bilder-fehlen.txt", shots.error().message(), t);
  } else {
    for (const FoundFile& shot : *shots) {
      if (auto st = copyFile(zip, shot.path, "bilder/" + shot.name, t); !st) {
        (void)zip.addEntry("bilder-fehlen.txt", st.error().message(), t);
        break;
      }
    }
  }
  if (knowledge) {
    if (auto st = copyFile(zip, *knowledge, "wissen.json", t); !st) {
      (void)zip.addEntry("wissen-fehlt.txt", st.error().message(), t);
    }
  }
  if (auto st = zip.finish(); !st)
    return fail(errorf("m_diagnose_paket_schliessen|Diagnosepaket schliessen: %w", st.error()));
  return path;
}

Status CleanUp(const fs::path& baseDir, int behalten) {
  const fs::path dir = baseDir / "diagnose";
  auto packages = newestFirst(dir, [](const fs::path& p) { return utf8Name(p).starts_with("diagnose-"); });
  // A folder that does not exist yet means there is nothing to delete, which counts as success.
  if (!packages) return isError(packages.error(), errNotExist) ? Status{} : fail(packages.error());
  const std::size_t keep = static_cast<std::size_t>(std::max(behalten, 0));
  // The list is newest first, so everything from index keep on is too old: with behalten = 3 and 5
  // packages, indices 3 and 4 go. A negative behalten counts as 0 and removes all packages.
  for (std::size_t i = keep; i < packages->size(); i++) {
    std::error_code ignored;
    // A package that cannot be deleted does not stop the others from being removed, and CleanUp
    // still reports success.
    fs::remove((*packages)[i].path, ignored);
  }
  return {};
}

}  // namespace tessaro::diagnose
