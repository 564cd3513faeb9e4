/*
 * Reads, replaces and removes whole files and turns system failures into German messages.
 * fileError accepts an errno or an error_code, takes the wording from failureReason and treats a
 * missing file apart by wrapping errNotExist. writeFileAtomic fills a temporary file, closes it
 * and only then renames it over the target, so the order of its steps matters.
 */
#include "core/files.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/format.hpp"

namespace tessaro {

const Error errNotExist("gibt es nicht");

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

std::string failureReason(const std::error_code& ec) {
  using std::errc;
  const std::pair<errc, const char*> words[] = {
      {errc::no_such_file_or_directory, "gibt es nicht"},
      {errc::permission_denied, "Zugriff verweigert"},
      {errc::operation_not_permitted, "Zugriff verweigert"},
      {errc::is_a_directory, "ist ein Ordner"},
      {errc::not_a_directory, "ein Teil des Pfads ist kein Ordner"},
      {errc::file_exists, "gibt es schon"},
      {errc::no_space_on_device, "kein Platz mehr auf dem Datenträger"},
      {errc::read_only_file_system, "der Datenträger ist schreibgeschützt"},
      {errc::filename_too_long, "der Name ist zu lang"},
      {errc::device_or_resource_busy, "ist gerade in Benutzung"},
      {errc::text_file_busy, "ist gerade in Benutzung"},
      {errc::too_many_files_open, "zu viele offene Dateien"},
      {errc::io_error, "Ein-/Ausgabefehler des Datenträgers"},
  };
  for (const auto& [code, word] : words)
    if (ec == code) return word;
  return format("Systemfehler %d (%s)", ec.value(), ec.message());
}

std::string failureReason(int errnum) { return failureReason(std::error_code(errnum, std::generic_category())); }

Error fileError(std::string_view action, const fs::path& path, const std::error_code& ec) {
  // A missing file drops the action from the text, and the wrapped sentinel lets callers test for
  // it with isError.
  if (ec == std::errc::no_such_file_or_directory) return errorf("%s %w", pathText(path), errNotExist);
  return errorf("%s lässt sich nicht %s: %s", pathText(path), action, failureReason(ec));
}

Error fileError(std::string_view action, const fs::path& path, int errnum) {
  return fileError(action, path, std::error_code(errnum, std::generic_category()));
}

Result<std::string> readFile(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested before ec, which may be set for a missing file as well.
  if (status.type() == fs::file_type::not_found) return fail(fileError("öffnen", path, ENOENT));
  if (ec) return fail(fileError("öffnen", path, ec));
  // Some systems open a directory as a stream without complaint, so it is refused here.
  if (fs::is_directory(status)) return fail(fileError("lesen", path, EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fileError("öffnen", path, errno));
  std::ostringstream data;
  // An empty file sets the failbit of data, which is not consulted; the result is then an empty
  // string.
  data << in.rdbuf();
  if (in.bad()) return fail(fileError("lesen", path, errno));
  return std::move(data).str();
}

Status writeFileAtomic(const fs::path& path, std::string_view bytes) {
  fs::path temp = path;
  // Next to the target, so that the rename stays within one file system.
  temp += ".teil";
  {
    // The block closes the stream before the rename, since Windows may refuse to move an open
    // file.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      const int e = errno;
      if (e == ENOENT)
        return fail(errorf("%s lässt sich nicht anlegen: den Ordner %s %w", pathText(path), pathText(path.parent_path()),
                           errNotExist));
      return fail(fileError("anlegen", path, e));
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Brings out write errors still held back by the buffer, before the old file is replaced.
    out.flush();
    if (!out) return fail(fileError("schreiben", path, errno));
  }
  std::error_code ec;
  fs::permissions(temp,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace, ec);  // best effort: Windows has no such bits
  // Sets ec afresh, so a failure to set the permissions does not count.
  fs::rename(temp, path, ec);
  if (ec) {
    // Separate, so that the reason for the failed rename survives in ec.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(errorf("%s lässt sich nicht durch %s ersetzen: %s", pathText(path), pathText(temp), failureReason(ec)));
  }
  return {};
}

Status makeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fileError("als Ordner anlegen", dir, ec));
  // create_directories leaves existing folders alone; new ones get rwxr-xr-x (umask permitting).
  return {};
}

Status removeFile(const fs::path& path) {
  std::error_code ec;
  // An empty directory is removed too; a filled one gives an error.
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(fileError("löschen", path, ec));
  return {};
}

}  // namespace tessaro
