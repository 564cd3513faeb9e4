// The watcher: the interface's start and stop buttons run the watch loop on a task of its own.
// A stop asks first and waits a while; a watch that does not end in time is left to end by
// itself, and the next one starts beside it.

#include <thread>

#include "app/internal.hpp"
#include "app/report.hpp"

namespace tessaro::app {

beobachter::beobachter(std::shared_ptr<Session> session, Starter s, Clock& clock)
    : session_(std::move(session)), starten(std::move(s)), clock_(clock) {}

beobachter::~beobachter() {
  // The watch task holds only the shared fields and its own copy of the start function.
  std::lock_guard lock(felder->mutex);
  if (felder->stop) felder->stop->cancel();
}

void beobachter::Start() {
  std::unique_lock lock(felder->mutex);
  if (felder->fertig) {
    const auto running = felder->stop;
    const auto ended = felder->fertig;
    lock.unlock();
    if (running) running->cancel();
    waitForEnd(ended);
    lock.lock();
  }
  session_->run.abgebrochen.store(false);
  const Context ctx = Context::background(clock_).withCancel();
  const Context done = Context::background(clock_).withCancel();
  felder->stop = ctx;
  felder->fertig = done;
  const std::uint64_t lauf = ++felder->lauf;
  lock.unlock();
  std::thread([starter = starten, felder = felder, ctx, done, lauf] {
    try {
      starter(ctx);
    } catch (...) {
      // A fault ends this watch like a return; the watcher stays usable.
    }
    {
      std::lock_guard end(felder->mutex);
      if (felder->lauf == lauf) {
        felder->stop.reset();
        felder->fertig.reset();
      }
    }
    done.cancel();
  }).detach();
}

void beobachter::requestStop() {
  if (!session_->run.abgebrochen.exchange(true))
    reportLine(*session_, "m_anhalten_angefordert|Anhalten angefordert; ab jetzt geht keine Taste mehr ans Spiel.");
  clock_.wake();  // the run's waits and searches end on the flag
}

void beobachter::Stop() {
  requestStop();
  std::unique_lock lock(felder->mutex);
  const auto running = felder->stop;
  const auto ended = felder->fertig;
  lock.unlock();
  if (running) {
    running->cancel();
    waitForEnd(ended);
  }
}

void beobachter::Cancel() {
  requestStop();
  std::lock_guard lock(felder->mutex);
  if (felder->stop) felder->stop->cancel();
}

bool beobachter::Running() {
  std::lock_guard lock(felder->mutex);
  return felder->fertig.has_value();
}

void beobachter::waitForEnd(const std::optional<Context>& ended) {
  if (!ended) return;
  (void)clock_.wait(*ended, endWait);  // ended->done() below tells whether it ended in time
  if (!ended->done()) reportLine(*session_, "m_lauf_haengt|Der vorige Durchlauf hört nicht auf; es geht trotzdem weiter.");
}

}  // namespace tessaro::app
