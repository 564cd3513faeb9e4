#pragma once
// The capture thread, reachable by tests with a desktop of their own.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "gamewindow/gamewindow.hpp"

namespace tessaro::gamewindow {

// One thread that makes, uses and releases every capture object, serving requests in arrival
// order and keeping one session open while the size stays the same and fetches succeed.
class CaptureThread {
 public:
  // Starts the thread and returns once it is ready.
  explicit CaptureThread(platform::Desktop& desktop);
  // Closes the session on the thread and ends it (the process's own thread is never ended).
  ~CaptureThread();
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;

  // One picture of the window's client area of the given size, bounds at (0, 0).
  Result<Image> Request(platform::Handle handle, int breite, int hoehe);

 private:
  struct wgcAuftrag {
    platform::Handle handle;
    int breite;
    int hoehe;
    std::promise<Result<Image>> antwort;
  };
  void serve();
  Result<Image> handle(const wgcAuftrag& job);

  platform::Desktop& desktop_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<wgcAuftrag> wgcJobs_;
  bool stopping_ = false;
  // Owned by the thread alone.
  std::unique_ptr<platform::CaptureSession> session_;
  int breite_ = 0;
  int hoehe_ = 0;
  std::thread thread_;
};

// CaptureViaWGC on a given desktop; `thread` is asked for the capture thread once the client
// area is known, so a window that cannot be captured starts none.
Result<Image> captureWith(const std::function<CaptureThread&()>& thread, platform::Desktop& desktop,
                          const Window& window);

// Lower case as a title comparison wants it: Latin, Greek and Cyrillic letters.
std::string lowerText(std::string_view text);

}  // namespace tessaro::gamewindow
