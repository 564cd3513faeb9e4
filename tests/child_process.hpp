/*
 * Starts the program in the constructor and records the outcome in `started_` and `error_`, so a
 * test asks `started()` before it relies on the process. Windows keeps the process handle until
 * the destructor, and the exit code can be read from it repeatedly. On POSIX a child's status can
 * be collected just once, so `running()`, `exitCode()` and `kill()` go through `reap()`, which
 * stores it in `status_`. The destructor kills first and releases afterwards.
 */
#pragma once
// One program started by a test as a process of its own, in a folder of its choice and with its
// standard output and error in a file; ended if the test leaves it running. The same on Windows
// (also under wine) and on Linux.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/duration.hpp"

#ifdef _WIN32
#include "platform/win32.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it is passed on so that the child gets the test's
// environment.
extern char** environ;
#endif

namespace tessaro::testing {

class ChildProcess {
 public:
  // `dir` empty: the test's own folder; `output` empty: the test's own streams.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& dir = {}, const std::filesystem::path& output = {}) {
    start(program, args, dir, output);
  }
  ~ChildProcess() {
    kill();
#ifdef _WIN32
    // The handles are closed after `kill()`, which still waits on them, and only if a start filled
    // them in.
    if (started_) {
      CloseHandle(pi_.hThread);
      CloseHandle(pi_.hProcess);
    }
#endif
  }
  // A copy would kill the same process and release its handles a second time. Declaring these also
  // rules out moving.
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return started_; }
  // Why it did not start.
  const std::string& error() const { return error_; }

#ifdef _WIN32
  // A wait of 0 ms merely polls: a timeout means the process has not ended yet.
  bool running() const { return started_ && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit code once it has ended by itself within the limit.
  std::optional<int> exitCode(Duration limit) {
    using namespace std::chrono_literals;
    // The limit is cut to whole milliseconds, so anything below 1 ms becomes a single poll.
    if (!started_ || WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(limit / 1ms)) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<int>(code);
  }
  void kill() {
    if (!started_) return;
    if (running()) {
      TerminateProcess(pi_.hProcess, 9);
      // TerminateProcess returns before the process is gone. Waiting, for 10 s at most, gives it
      // time to let go of its files before the test removes its folder.
      WaitForSingleObject(pi_.hProcess, 10000);
    }
  }
#else
  bool running() {
    // A child that has ended stays a zombie until it is collected, so the state is refreshed
    // before it is read. That is why this method isn't const here.
    reap(false);
    return started_ && !status_;
  }
  std::optional<int> exitCode(Duration limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A child ended by a signal has no exit code and gives nothing, like one still running. With a
    // limit of 0 the loop still calls `running()` once, so a child that has already ended is
    // reported.
    if (!started_ || !status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }
  void kill() {
    // Once a child is collected its pid may belong to another process; `running()` is false from
    // then on, so no signal goes to a stranger.
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    // SIGKILL can't be caught, so the blocking wait ends soon and leaves no zombie behind.
    reap(true);
  }
#endif

 private:
#ifdef _WIN32
  void start(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::filesystem::path& dir, const std::filesystem::path& output) {
    std::wstring line;
    platform::win32::appendArgument(line, program.wstring());
    for (const std::string& a : args) {
      line += L' ';
      platform::win32::appendArgument(line, std::filesystem::path(a).wstring());
    }
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!output.empty()) {
      // The child can use the file only if the handle is inheritable and CreateProcessW is told to
      // inherit; both are done just for this case.
      SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
      file = CreateFileW(output.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
      si.hStdOutput = file;
      si.hStdError = file;
    }
    const std::wstring folder = dir.wstring();
    // With no application name given, the program is the first word of the line. CreateProcessW
    // may write into that buffer, hence `data()` of a non-const string.
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, file != INVALID_HANDLE_VALUE, 0, nullptr,
                              folder.empty() ? nullptr : folder.c_str(), &si, &pi_);
    // The error is read before CloseHandle, which could replace it.
    if (!started_) error_ = "CreateProcessW: error " + std::to_string(GetLastError());
    // This is the test's own handle; the child keeps writing through its inherited one.
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }

  PROCESS_INFORMATION pi_{};
#else
  void start(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::filesystem::path& dir, const std::filesystem::path& output) {
    // The folder is changed before the program is looked up: a relative name means the test's folder.
    std::vector<std::string> words{dir.empty() ? program.string() : std::filesystem::absolute(program).string()};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers lead into `words`, which must stay unchanged until posix_spawn has returned.
    // The list ends with a null pointer.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    if (!output.empty()) {
      // The child carries out the actions in the order they were added, so its folder has changed
      // before the file is opened. An absolute path keeps a relative name in the test's folder.
      const std::string file = std::filesystem::absolute(output).string();
      posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Duplicating the descriptor makes both streams share one file position; opening the file
      // twice would let them overwrite each other.
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    // posix_spawn returns the error number itself rather than setting errno, and it does not
    // search PATH.
    const int rc = posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    started_ = rc == 0;
    if (!started_) error_ = "posix_spawn: error " + std::to_string(rc);
  }
  void reap(bool block) {
    // The status is collected once. A second waitpid would fail, or could meet a new child with
    // the same pid.
    if (!started_ || status_) return;
    int status = 0;
    if (waitpid(pid_, &status, block ? 0 : WNOHANG) == pid_) status_ = status;
  }

  pid_t pid_ = 0;
  // The raw wait status, empty until the child is collected; it has to be decoded with the W
  // macros.
  std::optional<int> status_;
#endif
  bool started_ = false;
  std::string error_;
};

}  // namespace tessaro::testing
