// The process's standard streams: where the lines for the user go, as UTF-16 into a console
// window (a code page would show only part of the characters) and as UTF-8 bytes elsewhere.
// They stay at process level: there is one pair of them whatever runs in the process.

#include "app/report.hpp"

#include <atomic>
#include <mutex>

#include "app/logfile.hpp"
#include "app/session.hpp"
#include "console/console.hpp"
#include "core/utf16.hpp"
#include "uiserver/logline.hpp"

namespace tessaro::app {
namespace {

std::mutex outputMutex;
std::FILE* reportOutput = nullptr;  // guarded by outputMutex; null means stdout
std::FILE* errorOutput = nullptr;   // guarded by outputMutex; null means stderr
platform::Desktop* consoleDesktop = nullptr;  // guarded by outputMutex

// To `set` when a test or a caller chose a file, else to the standard stream: as UTF-16 where
// that is a console window, as UTF-8 bytes where it is a file or a pipe.
void write(std::FILE* set, platform::Stream stream, std::string_view raw, bool lineBreak) {
  std::string text = escapeInvalidUtf8(raw);
  if (lineBreak) text += '\n';
  std::FILE* out = set != nullptr ? set : stream == platform::Stream::Output ? stdout : stderr;
  if (set == nullptr && consoleDesktop != nullptr) {
    // Whatever the C runtime still buffers goes first, so that the order stays.
    std::fflush(out);
    if (console::Write(stream, text, *consoleDesktop)) return;
  }
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace

void setReportOutput(std::FILE* out) {
  std::lock_guard lock(outputMutex);
  reportOutput = out;
}

void setErrorOutput(std::FILE* err) {
  std::lock_guard lock(outputMutex);
  errorOutput = err;
}

void setConsoleDesktop(platform::Desktop* desktop) {
  std::lock_guard lock(outputMutex);
  consoleDesktop = desktop;
}

void printOutText(std::string_view text) {
  std::lock_guard lock(outputMutex);
  write(reportOutput, platform::Stream::Output, text, false);
}

void printErrText(std::string_view text) {
  std::lock_guard lock(outputMutex);
  write(errorOutput, platform::Stream::Error, text, false);
}

void reportLineArgs(const Session& session, std::string_view format, std::span<const Arg> args) {
  const auto [key, text] = uiserver::SplitKey(format);
  const std::string line = formatArgs(text, args);
  {
    std::lock_guard lock(outputMutex);
    write(reportOutput, platform::Stream::Output, line, true);
  }
  processLog().print(line);
  if (auto server = session.run.uiServer()) server->Logf(format, args);
}

void printAndLog(std::string_view line) {
  {
    std::lock_guard lock(outputMutex);
    write(reportOutput, platform::Stream::Output, line, true);
  }
  processLog().print(line);
}

void pageLineArgs(const Session& session, std::string_view format, std::span<const Arg> args) {
  if (auto server = session.run.uiServer()) server->Logf(format, args);
}

}  // namespace tessaro::app
