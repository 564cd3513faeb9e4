#pragma once
// The program's log: every line starts with the local date and the local time with
// microseconds ("2026/03/14 09:30:15.123456 "). Until a file is opened it goes to standard error.

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/format.hpp"

namespace tessaro::app {

// The prefix of a log line written at t.
std::string logPrefix(Time t);

class LogWriter {
 public:
  explicit LogWriter(Clock& clock = realClock());
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Opens the file for appending, creating it rw-r--r--, and sends every later line there.
  Status open(const std::filesystem::path& path);
  // Closes the file; later lines go to standard error again.
  void close();
  // One line with the prefix; a line break is added unless the text ends with one.
  void print(std::string_view text);
  bool isOpen();

 private:
  std::mutex mutex_;
  Clock& clock_;
  std::FILE* file_ = nullptr;
};

// The log of the process.
LogWriter& processLog();

// A line for the log file only, formatted like every text of the program.
template <typename... A>
void logLine(std::string_view fmt, const A&... args) {
  processLog().print(format(fmt, args...));
}

}  // namespace tessaro::app
