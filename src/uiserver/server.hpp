#pragma once
// The interface server's event log: every published event goes into a history of the newest
// 200 and is offered to each connected stream's queue. Publishing never waits for a stream.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/format.hpp"
#include "uiserver/logline.hpp"
#include "uiserver/settings.hpp"

namespace tessaro::uiserver {

// What the server starts, stops and asks about (the watcher).
class Runner {
 public:
  virtual ~Runner() = default;
  virtual void Start() = 0;
  // Requests a stop and waits until the watch has ended.
  virtual void Stop() = 0;
  // Requests a stop without waiting.
  virtual void Cancel() = 0;
  virtual bool Running() = 0;
};

// Packs a diagnosis archive and gives its path.
class Diagnostiker {
 public:
  virtual ~Diagnostiker() = default;
  // An archive with a generated name; old ones are pruned.
  virtual Result<std::filesystem::path> Diagnose(const std::string& grund) = 0;
  // The archive with the fixed name in the program directory.
  virtual Result<std::filesystem::path> DiagnoseFest(const std::string& grund) = 0;
};

// One stream's backlog of events. The server offers into it without waiting; a full
// queue drops the event for this stream alone. Meant for one reader.
class Listener {
 public:
  static constexpr std::size_t capacity = 64;

  // False when the queue was full and the event was dropped.
  bool offer(const Event& event);
  // The oldest pending event. Waits at most timeout (on ctx's clock) for one to arrive:
  // nothing when the time passed first, ctx's error when ctx ended first.
  Result<std::optional<Event>> next(const Context& ctx, Duration timeout);
  std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Event> queue_;
  std::optional<Context> waiting_;  // cancelled by offer to wake the reader
};

class Server;

// A stream's hold on the event log: the history at the moment of subscribing and the queue
// that receives every later event. Destroying it (or close) removes the queue.
class Subscription {
 public:
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  // Oldest first.
  const std::vector<Event>& history() const { return history_; }
  Listener& listener() { return *listener_; }
  void close();

 private:
  friend class Server;
  Subscription(std::weak_ptr<Server> server, std::vector<Event> history, std::shared_ptr<Listener> listener);

  std::weak_ptr<Server> server_;
  std::vector<Event> history_;
  std::shared_ptr<Listener> listener_;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  static constexpr std::size_t historyLimit = 200;

  // Loads the settings below baseDir (their error unchanged). runner may be null.
  static Result<std::shared_ptr<Server>> New(std::filesystem::path baseDir, std::shared_ptr<Runner> runner,
                                             Clock& clock = realClock());

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The program version; set by start-up before the server is shared with other tasks.
  std::string Version;
  // The diagnosis packer; set like Version. May stay null.
  void setDiagnostiker(std::shared_ptr<Diagnostiker> diagnostiker) { diagnose_ = std::move(diagnostiker); }
  Diagnostiker* diagnostiker() const { return diagnose_.get(); }
  Runner* runner() const { return runner_.get(); }
  const std::filesystem::path& baseDir() const { return baseDir_; }

  // Records one event in the history and offers it to every stream.
  void Publish(std::string kind, std::string text);
  // Publishes the keyed line as a "log" event (its JSON form, or the plain text).
  void Logf(std::string_view format, std::span<const Arg> args);
  template <typename... A>
  void Logf(std::string_view format, const A&... args) {
    const Arg list[] = {Arg(args)..., Arg()};
    Logf(format, std::span<const Arg>(list, sizeof...(A)));
  }

  // A copy of the current settings.
  uiserver::Settings Settings() const;
  // Replaces the current settings (the file is written by the caller).
  void SetSettings(uiserver::Settings settings);

  // Copies the history and adds a new queue in one step, so that no event is missed or
  // delivered twice between the replay and the live events.
  Subscription subscribe();
  void unsubscribe(const std::shared_ptr<Listener>& listener);

  // A keep-alive event for a stream: now, kind "ping", no text, the runner's state now.
  Event pingEvent() const;
  // Whether the runner runs; false without runner.
  bool runnerRunning() const;

 private:
  Server(std::filesystem::path baseDir, std::shared_ptr<Runner> runner, uiserver::Settings settings, Clock& clock);
  Event makeEvent(std::string kind, std::string text) const;

  const std::filesystem::path baseDir_;
  const std::shared_ptr<Runner> runner_;
  std::shared_ptr<Diagnostiker> diagnose_;
  Clock& clock_;

  mutable std::mutex mutex_;  // guards settings_, listeners_, history_
  uiserver::Settings settings_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  std::deque<Event> history_;
};

}  // namespace tessaro::uiserver
