#include "core/files.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/format.hpp"

namespace tessaro {

const Error errNotExist("file does not exist");

namespace fs = std::filesystem;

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

namespace {

Error osError(std::string_view op, const fs::path& path, const std::error_code& ec) {
  return errorf("%s %s: %s", op, pathText(path), ec.message());
}

}  // namespace

Result<std::string> readFile(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return fail(errorf("open %s: %w", pathText(path), errNotExist));
  if (ec) return fail(osError("open", path, ec));
  if (fs::is_directory(status)) return fail(errorf("read %s: is a directory", pathText(path)));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(osError("open", path, std::error_code(errno, std::generic_category())));
  std::ostringstream data;
  data << in.rdbuf();
  if (in.bad()) return fail(osError("read", path, std::error_code(errno, std::generic_category())));
  return std::move(data).str();
}

Status writeFileAtomic(const fs::path& path, std::string_view bytes) {
  fs::path temp = path;
  temp += ".teil";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return fail(osError("open", temp, std::error_code(errno, std::generic_category())));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return fail(osError("write", temp, std::error_code(errno, std::generic_category())));
  }
  std::error_code ec;
  fs::permissions(temp,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace, ec);  // best effort: Windows has no such bits
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(errorf("rename %s %s: %s", pathText(temp), pathText(path), ec.message()));
  }
  return {};
}

Status makeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(osError("mkdir", dir, ec));
  // create_directories leaves existing folders alone; new ones get rwxr-xr-x (umask permitting).
  return {};
}

Status removeFile(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(osError("remove", path, ec));
  return {};
}

}  // namespace tessaro
