// The process's log file: one per process, written by every task (and by the interface's own
// lines), so one writer under one mutex, and each line written through at once.

#include "app/logfile.hpp"

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "core/files.hpp"
#include "core/localtime.hpp"
#include "core/utf16.hpp"

namespace tessaro::app {

std::string logPrefix(Time t) {
  const LocalTime l = localTime(t);
  return format("%04d/%02d/%02d %02d:%02d:%02d.%06d ", l.year, l.month, l.day, l.hour, l.minute, l.second,
                l.microsecond);
}

LogWriter::LogWriter(Clock& clock) : clock_(clock) {}

LogWriter::~LogWriter() { close(); }

Status LogWriter::open(const std::filesystem::path& path) {
#ifdef _WIN32
  std::FILE* f = _wfopen(path.c_str(), L"ab");
#else
  std::FILE* f = nullptr;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    f = fdopen(fd, "ab");
    if (f == nullptr) ::close(fd);
  }
#endif
  if (f == nullptr) {
    const int e = errno;
    return fail(fileError(FileAction::open, path, e));
  }
  std::lock_guard lock(mutex_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = f;
  return {};
}

void LogWriter::close() {
  std::lock_guard lock(mutex_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void LogWriter::print(std::string_view text) {
  std::string line = logPrefix(clock_.now());
  line += escapeInvalidUtf8(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(mutex_);
  std::FILE* out = file_ != nullptr ? file_ : stderr;
  // Written through at once, so that a diagnosis packed a moment later sees the line.
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

bool LogWriter::isOpen() {
  std::lock_guard lock(mutex_);
  return file_ != nullptr;
}

LogWriter& processLog() {
  static LogWriter log;
  return log;
}

}  // namespace tessaro::app
