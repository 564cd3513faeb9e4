#include "core/files.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "core/format.hpp"

namespace tessaro {

const Error errNotExist = errorf("m_core_gibt_es_nicht|gibt es nicht");

namespace fs = std::filesystem;

// Going through u8string makes the path read the bytes as UTF-8 instead of the platform's narrow
// encoding.
fs::path pathFromText(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string pathText(const fs::path& path) {
  const std::u8string u = path.generic_u8string();
  std::string text(u.begin(), u.end());
  // Messages show the platform's own separators.
#ifdef _WIN32
  for (char& c : text)
    if (c == '/') c = '\\';
#endif
  return text;
}

Phrase failureReason(const std::error_code& ec) {
  using std::errc;
  // Two codes share a word: each keyed text stands here once.
  constexpr std::string_view denied = "m_core_grund_zugriff_verweigert|Zugriff verweigert";
  constexpr std::string_view busy = "m_core_grund_in_benutzung|ist gerade in Benutzung";
  const std::pair<errc, std::string_view> words[] = {
      {errc::no_such_file_or_directory, "m_core_grund_gibt_es_nicht|gibt es nicht"},
      {errc::permission_denied, denied},
      {errc::operation_not_permitted, denied},
      {errc::is_a_directory, "m_core_grund_ist_ordner|ist ein Ordner"},
      {errc::not_a_directory, "m_core_grund_pfad_kein_ordner|ein Teil des Pfads ist kein Ordner"},
      {errc::file_exists, "m_core_grund_gibt_es_schon|gibt es schon"},
      {errc::no_space_on_device, "m_core_grund_kein_platz|kein Platz mehr auf dem Datenträger"},
      {errc::read_only_file_system, "m_core_grund_schreibgeschuetzt|der Datenträger ist schreibgeschützt"},
      {errc::filename_too_long, "m_core_grund_name_zu_lang|der Name ist zu lang"},
      {errc::device_or_resource_busy, busy},
      {errc::text_file_busy, busy},
      {errc::too_many_files_open, "m_core_grund_zu_viele_dateien|zu viele offene Dateien"},
      {errc::io_error, "m_core_grund_ein_ausgabefehler|Ein-/Ausgabefehler des Datenträgers"},
  };
  for (const auto& [code, word] : words)
    if (ec == code) return phrase(word);
  return phrase("m_core_grund_systemfehler|Systemfehler %d (%s)", ec.value(), ec.message());
}

Phrase failureReason(int errnum) { return failureReason(std::error_code(errnum, std::generic_category())); }

namespace {

// One whole sentence per action: the verb sits inside it, and each language puts it elsewhere.
std::string_view fileSentence(FileAction action) {
  switch (action) {
    case FileAction::open: return "m_core_datei_nicht_oeffnen|%s lässt sich nicht öffnen: %s";
    case FileAction::read: return "m_core_datei_nicht_lesen|%s lässt sich nicht lesen: %s";
    case FileAction::write: return "m_core_datei_nicht_schreiben|%s lässt sich nicht schreiben: %s";
    case FileAction::create: return "m_core_datei_nicht_anlegen|%s lässt sich nicht anlegen: %s";
    case FileAction::createFolder: return "m_core_ordner_nicht_anlegen|%s lässt sich nicht als Ordner anlegen: %s";
    case FileAction::remove: return "m_core_datei_nicht_loeschen|%s lässt sich nicht löschen: %s";
  }
  std::unreachable();
}

}  // namespace

Error fileError(FileAction action, const fs::path& path, const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory)
    return errorf("m_core_pfad_gibt_es_nicht|%s %w", pathText(path), errNotExist);
  return errorf(fileSentence(action), pathText(path), failureReason(ec));
}

Error fileError(FileAction action, const fs::path& path, int errnum) {
  return fileError(action, path, std::error_code(errnum, std::generic_category()));
}

Result<std::string> readFile(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return fail(fileError(FileAction::open, path, ENOENT));
  if (ec) return fail(fileError(FileAction::open, path, ec));
  if (fs::is_directory(status)) return fail(fileError(FileAction::read, path, EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fileError(FileAction::open, path, errno));
  std::ostringstream data;
  data << in.rdbuf();
  if (in.bad()) return fail(fileError(FileAction::read, path, errno));
  return std::move(data).str();
}

Status writeFileAtomic(const fs::path& path, std::string_view bytes) {
  fs::path temp = path;
  temp += ".teil";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      const int e = errno;
      if (e == ENOENT)
        return fail(errorf("m_core_ordner_fehlt_fuer_datei|%s lässt sich nicht anlegen: den Ordner %s %w",
                           pathText(path), pathText(path.parent_path()), errNotExist));
      return fail(fileError(FileAction::create, path, e));
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return fail(fileError(FileAction::write, path, errno));
  }
  std::error_code ec;
  fs::permissions(temp,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace, ec);  // best effort: Windows has no such bits
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(errorf("m_core_datei_nicht_ersetzen|%s lässt sich nicht durch %s ersetzen: %s", pathText(path),
                       pathText(temp), failureReason(ec)));
  }
  return {};
}

Status makeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fileError(FileAction::createFolder, dir, ec));
  // create_directories leaves existing folders alone; new ones get rwxr-xr-x (umask permitting).
  return {};
}

Status removeFile(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(fileError(FileAction::remove, path, ec));
  return {};
}

}  // namespace tessaro
