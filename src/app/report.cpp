/*
 * Formats a keyed line once for the console and the log, and hands the interface server the
 * unformatted keyed line with its arguments. Console writes share one mutex, which also guards the
 * replaceable output streams.
 */
#include "app/report.hpp"

#include <atomic>
#include <mutex>

#include "app/logfile.hpp"
#include "app/runstate.hpp"
#include "core/utf16.hpp"
#include "uiserver/logline.hpp"

namespace tessaro::app {
namespace {

std::mutex outputMutex;
std::FILE* reportOutput = nullptr;  // guarded by outputMutex; null means stdout
std::FILE* errorOutput = nullptr;   // guarded by outputMutex; null means stderr

// The caller holds outputMutex, so text, line break and flush stay together.
void write(std::FILE* out, std::string_view raw, bool lineBreak) {
  const std::string text = escapeInvalidUtf8(raw);
  std::fwrite(text.data(), 1, text.size(), out);
  if (lineBreak) std::fputc('\n', out);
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

void printOutText(std::string_view text) {
  std::lock_guard lock(outputMutex);
  write(reportOutput != nullptr ? reportOutput : stdout, text, false);
}

void printErrText(std::string_view text) {
  std::lock_guard lock(outputMutex);
  write(errorOutput != nullptr ? errorOutput : stderr, text, false);
}

void reportLineArgs(std::string_view format, std::span<const Arg> args) {
  // For "m_schwierigkeit|Schwierigkeitsgrad %d" with 3, console and log get "Schwierigkeitsgrad
  // 3"; the key stays out of both.
  const auto [key, text] = uiserver::SplitKey(format);
  const std::string line = formatArgs(text, args);
  {
    // Held for the console write alone, so a slow log or server does not block other printing.
    std::lock_guard lock(outputMutex);
    write(reportOutput != nullptr ? reportOutput : stdout, line, true);
  }
  processLog().print(line);
  if (auto server = uiServer()) server->Logf(format, args);
}

}  // namespace tessaro::app
