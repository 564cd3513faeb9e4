/*
 * Finds the program's own arguments and file path: on Windows from the wide command line and the
 * module name, elsewhere from argv and the /proc/self/exe link.
 */
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "platform/win32.hpp"
#include "core/utf16.hpp"
#else
#include <unistd.h>
#endif

#include "platform/platform.hpp"

namespace tessaro::platform {

#ifdef _WIN32

std::vector<std::string> arguments(int argc, char** argv) {
  static win32::Proc<decltype(::CommandLineToArgvW)> split{L"shell32.dll", "CommandLineToArgvW"};
  int count = 0;
  LPWSTR* wide = split ? split.get()(GetCommandLineW(), &count) : nullptr;
  std::vector<std::string> out;
  // argv serves when the splitter is missing or fails; its strings are then passed on unconverted.
  if (wide == nullptr) {
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
  }
  for (int i = 1; i < count; ++i) {
    const std::wstring_view arg(wide[i]);
    out.push_back(utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(arg.data()), arg.size())));
  }
  LocalFree(wide);
  return out;
}

std::optional<std::filesystem::path> executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // GetModuleFileNameW returns the buffer's size when it had to cut the name, so only a smaller
    // count is a whole path. The buffer doubles from 260 to 520, 1040 and on; if 33280 is still
    // too small, there is no answer.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

#else

std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

std::optional<std::filesystem::path> executablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

#endif

}  // namespace tessaro::platform
