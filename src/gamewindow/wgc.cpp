/*
 * Takes window pictures on one dedicated thread, which opens, uses and releases the capture
 * session. Callers queue a job through Request and block on its future while serve takes jobs in
 * order and handle answers them. mutex_ guards the queue and stopping_; the session and its size
 * need no lock because only the thread touches them.
 */
#include "gamewindow/internal.hpp"

namespace tessaro::gamewindow {

CaptureThread::CaptureThread(platform::Desktop& desktop) : desktop_(desktop) {
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    desktop_.initCaptureThread();
    ready.set_value();
    serve();
  });
  // The new thread uses ready by reference, so the constructor must not return before it has been
  // signalled.
  started.wait();
}

CaptureThread::~CaptureThread() {
  {
    // Setting the flag under the lock keeps the thread from missing the wake-up between its check
    // and its wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// Must not be called on the capture thread itself, which would then wait for its own answer.
Result<Image> CaptureThread::Request(platform::Handle handle, int breite, int hoehe) {
  std::future<Result<Image>> answer;
  {
    std::lock_guard lock(mutex_);
    wgcAuftrag& job = wgcJobs_.emplace_back(wgcAuftrag{handle, breite, hoehe, {}});
    // The future is taken under the lock because the thread may move the job out as soon as the
    // lock is released.
    answer = job.antwort.get_future();
  }
  wake_.notify_one();
  return answer.get();
}

void CaptureThread::serve() {
  for (;;) {
    wgcAuftrag job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !wgcJobs_.empty(); });
      // An empty queue here means stopping, so jobs already queued are still answered before the
      // thread ends.
      if (wgcJobs_.empty()) break;
      job = std::move(wgcJobs_.front());
      wgcJobs_.pop_front();
    }
    job.antwort.set_value(handle(job));
  }
  session_.reset();  // released on the thread that made it
}

Result<Image> CaptureThread::handle(const wgcAuftrag& job) {
  // The size alone decides whether the open session serves; the handle plays no part.
  if (!session_ || breite_ != job.breite || hoehe_ != job.hoehe) {
    session_.reset();
    auto made = desktop_.openCapture(job.handle, job.breite, job.hoehe);
    if (!made) return fail(made.error());
    session_ = std::move(*made);
    breite_ = job.breite;
    hoehe_ = job.hoehe;
  }
  auto image = session_->fetch();
  // A failed fetch drops the session, so the next request opens a new one.
  if (!image) session_.reset();
  return image;
}

Result<Image> captureWith(const std::function<CaptureThread&()>& thread, platform::Desktop& desktop,
                          const Window& window) {
  const Rect bounds = TRY(window.Bounds(desktop));
  Image image = TRY(thread().Request(window.Handle, bounds.Dx(), bounds.Dy()));
  // The picture arrives with its corner at (0, 0) and is shifted to the window's place on the
  // screen.
  image.moveTo(bounds.Min);
  return image;
}

Result<Image> Window::CaptureViaWGC() const {
  return captureWith(
      []() -> CaptureThread& {
        // Started by the first caller that gets this far, kept for the life of the process.
        static CaptureThread* faden = new CaptureThread(platform::system());
        return *faden;
      },
      platform::system(), *this);
}

}  // namespace tessaro::gamewindow
