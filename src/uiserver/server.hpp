#pragma once
// The interface server's event log: every published event goes into a history of the newest
// 200 and is offered to each connected stream's queue. Publishing never waits for a stream.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/format.hpp"
#include "platform/platform.hpp"
#include "uiserver/http.hpp"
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
  // Called after each queued event, on the publishing task; it must not block.
  void onOffer(std::function<void()> wake);
  // The oldest pending event, without waiting.
  std::optional<Event> poll();
  // The oldest pending event. Waits at most timeout (on ctx's clock) for one to arrive:
  // nothing when the time passed first, ctx's error when ctx ended first.
  Result<std::optional<Event>> next(const Context& ctx, Duration timeout);
  std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Event> queue_;
  std::optional<Context> waiting_;  // cancelled by offer to wake the reader
  std::function<void()> wake_;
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

// The newest picture the program read, for the page's view of what it sees.
struct View {
  // The picture as PNG, made when a page first asks for it: a closed panel costs nothing.
  std::function<Result<std::string>()> picture;
  LogLine line;  // the reading in words, or why it failed
};

class Http;

class Server : public std::enable_shared_from_this<Server> {
 public:
  static constexpr std::size_t historyLimit = 200;
  static constexpr std::uint16_t Port = 49731;

  // What the server reaches outside itself; set by start-up before Listen.
  struct Environment {
    platform::Desktop* desktop = nullptr;  // the window list and the browser window; none: neither
    LogSink log;                           // the program's log file; none: standard error
    std::function<void(int)> exit;         // ends the process; none: at once with that status
    std::function<void()> testPicture;     // grabs and reads once, pressing no key; none: not offered
  };

  // Loads the settings below baseDir (their error unchanged). runner may be null.
  static Result<std::shared_ptr<Server>> New(std::filesystem::path baseDir, std::shared_ptr<Runner> runner,
                                             Clock& clock = realClock());

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // The program version; set by start-up before the server is shared with other tasks.
  std::string Version;
  // The diagnosis packer; set like Version. May stay null.
  void setDiagnostiker(std::shared_ptr<Diagnostiker> diagnostiker) { diagnose_ = std::move(diagnostiker); }
  Diagnostiker* diagnostiker() const { return diagnose_.get(); }
  void setEnvironment(Environment environment);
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

  // Makes view the newest picture and tells every stream with a "view" event. The event stays
  // out of the history (a run reads every half second); a new stream gets the newest one after it.
  void ShowView(View view);
  // The newest picture's number (0: none yet).
  std::uint64_t viewNumber() const;

  // A copy of the current settings.
  uiserver::Settings Settings() const;
  // Replaces the current settings (the file is written by the caller).
  void SetSettings(uiserver::Settings settings);

  // Copies the history and adds a new queue in one step, so that no event is missed or
  // delivered twice between the replay and the live events.
  Subscription subscribe();
  void unsubscribe(const std::shared_ptr<Listener>& listener);

  // Opens 127.0.0.1:port (0: a free one), serves every route in tasks of its own and starts
  // watching for the last browser window; gives the base address.
  Result<std::string> Listen(std::uint16_t port = Port, Limits limits = {});
  // Ends serving and the watch, and waits for the server's tasks; the program never needs it.
  void Close();
  std::uint16_t port() const { return port_; }

  // The answer for every route but the event stream, which the transport serves itself.
  Response handle(const Request& request);
  // 403 for a Host other than this server's own and for a POST from a foreign origin: a page
  // of another site, or a name rebound to the loopback address, must not steer the program.
  std::optional<Response> refuse(const Request& request) const;
  // The open event streams.
  int openStreams() const;
  // The server's own tasks not yet joined (those still running and at most the ones that ended
  // since the last started).
  std::size_t heldTasks() const;
  void log(const std::string& line) const;

  // A keep-alive event for a stream: now, kind "ping", no text, the runner's state now.
  Event pingEvent() const;
  // Whether the runner runs; false without runner.
  bool runnerRunning() const;

 private:
  Server(std::filesystem::path baseDir, std::shared_ptr<Runner> runner, uiserver::Settings settings, Clock& clock);
  Event makeEvent(std::string kind, std::string text) const;
  Response handleSettings(const Request& request);
  Response handleControl(const Request& request);
  Response handleSound(const Request& request) const;
  Response handleWindows() const;
  Response handleView(const Request& request);
  Response handleStatic(const Request& request) const;
  friend class Http;
  // Takes every stream's wake-up away (the transport is ending).
  void silenceStreams();
  // A task the server starts (runner changes, the quit); joined when the server ends.
  void spawn(std::function<void()> task);

  const std::filesystem::path baseDir_;
  const std::shared_ptr<Runner> runner_;
  std::shared_ptr<Diagnostiker> diagnose_;
  Clock& clock_;

  mutable std::mutex mutex_;  // guards settings_, listeners_, history_
  uiserver::Settings settings_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  std::deque<Event> history_;
  std::optional<Event> viewEvent_;  // the newest "view" event
  std::uint64_t viewEventNumber_ = 0;

  mutable std::mutex viewMutex_;  // guards view_ and its picture; held while the picture is made
  View view_;
  std::uint64_t viewNumber_ = 0;
  std::optional<std::string> viewPng_;

  Environment env_;
  std::uint16_t port_ = Port;
  std::mutex closeMutex_;  // Close may come from several tasks
  std::shared_ptr<Http> http_;
  Context watching_ = Context::background().withCancel();
  std::thread watcher_;
  mutable std::mutex tasksMutex_;
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Task> tasks_;
};

}  // namespace tessaro::uiserver
