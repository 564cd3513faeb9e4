#include "app/report.hpp"

#include <atomic>
#include <mutex>

#include "app/logfile.hpp"
#include "app/runstate.hpp"
#include "uiserver/logline.hpp"

namespace tessaro::app {
namespace {

std::mutex outputMutex;
std::FILE* reportOutput = nullptr;  // guarded by outputMutex; null means stdout

}  // namespace

void setReportOutput(std::FILE* out) {
  std::lock_guard lock(outputMutex);
  reportOutput = out;
}

void reportLineArgs(std::string_view format, std::span<const Arg> args) {
  const auto [key, text] = uiserver::SplitKey(format);
  const std::string line = formatArgs(text, args);
  {
    std::lock_guard lock(outputMutex);
    std::FILE* out = reportOutput != nullptr ? reportOutput : stdout;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  }
  processLog().print(line);
  if (auto server = uiServer()) server->Logf(format, args);
}

}  // namespace tessaro::app
