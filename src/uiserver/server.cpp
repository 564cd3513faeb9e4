/*
 * Passes events to the subscribed streams and holds the state that the routes answer from. Publish
 * and ShowView build an event without a lock, then record it under mutex_ and offer it to the
 * listeners, each of which guards its queue with a mutex of its own. A reader gets past events and
 * a Listener from subscribe, drains it with next or poll, and drops out when its Subscription
 * closes. The view has a separate mutex, so making a picture does not block Publish.
 */
#include "uiserver/server.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/json.hpp"
#include "core/localtime.hpp"
#include "core/utf16.hpp"

namespace tessaro::uiserver {

// A full queue refuses the new event and keeps the old ones. The wake function is called after the
// lock is released, so it may call poll on this listener.
bool Listener::offer(const Event& event) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= capacity) return false;
    queue_.push_back(event);
    if (waiting_) waiting_->cancel();
    wake = wake_;
  }
  if (wake) wake();
  return true;
}

void Listener::onOffer(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

std::optional<Event> Listener::poll() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  Event e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

// An empty optional means that the timeout passed, an error that ctx has ended. A queued event
// goes before both, so what was already offered can still be read after ctx has ended.
Result<std::optional<Event>> Listener::next(const Context& ctx, Duration timeout) {
  auto take = [this]() -> std::optional<Event> {
    if (queue_.empty()) return std::nullopt;
    Event e = std::move(queue_.front());
    queue_.pop_front();
    return e;
  };
  const Context wake = ctx.withCancel();
  {
    std::lock_guard lock(mutex_);
    if (auto e = take()) return e;
    if (auto err = ctx.err()) return fail(*err);
    waiting_ = wake;
  }
  // An offer between here and the wait has already cancelled wake, so the wait returns at once.
  (void)wake.wait(timeout);
  std::lock_guard lock(mutex_);
  waiting_.reset();
  if (auto e = take()) return e;
  if (auto err = ctx.err()) return fail(*err);
  return std::optional<Event>{};
}

std::size_t Listener::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

Subscription::Subscription(std::weak_ptr<Server> server, std::vector<Event> history,
                           std::shared_ptr<Listener> listener)
    : server_(std::move(server)), history_(std::move(history)), listener_(std::move(listener)) {}

Subscription::Subscription(Subscription&& other) noexcept
    : server_(std::move(other.server_)), history_(std::move(other.history_)), listener_(std::move(other.listener_)) {
  other.server_.reset();
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    close();
    server_ = std::move(other.server_);
    history_ = std::move(other.history_);
    listener_ = std::move(other.listener_);
    other.server_.reset();
  }
  return *this;
}

Subscription::~Subscription() { close(); }

// Does nothing on a second call, on a moved-from object or when the server is already gone.
void Subscription::close() {
  if (auto server = server_.lock(); server && listener_) server->unsubscribe(listener_);
  server_.reset();
}

// The server has to be owned by a shared_ptr, because subscribe hands out weak_from_this.
Result<std::shared_ptr<Server>> Server::New(std::filesystem::path baseDir, std::shared_ptr<Runner> runner,
                                            Clock& clock) {
  uiserver::Settings settings = TRY(LoadSettings(baseDir));
  return std::shared_ptr<Server>(new Server(std::move(baseDir), std::move(runner), std::move(settings), clock));
}

Server::Server(std::filesystem::path baseDir, std::shared_ptr<Runner> runner, uiserver::Settings settings,
               Clock& clock)
    : baseDir_(std::move(baseDir)), runner_(std::move(runner)), clock_(clock), settings_(std::move(settings)) {
  listeners_.reserve(4);
  setEnvironment({});
}

Server::~Server() { Close(); }

void Server::setEnvironment(Environment environment) {
  env_ = std::move(environment);
  if (!env_.exit) {
    env_.exit = [](int code) {
      // _Exit runs no destructors or atexit handlers and need not flush the C streams, so they are
      // flushed first.
      std::fflush(nullptr);
      std::_Exit(code);
    };
  }
}

void Server::log(const std::string& line) const {
  if (env_.log) {
    env_.log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void Server::spawn(std::function<void()> task) {
  std::lock_guard lock(tasksMutex_);
  // The finished ones are joined here: a process that serves clicks for hours must not keep a
  // thread (and on Windows its handle) for each of them until it ends.
  std::erase_if(tasks_, [](Task& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  // The flag is set as the thread's last step, so the join above waits only for its very end. An
  // exception that leaves the task would terminate the program.
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{std::thread([task = std::move(task), done] {
                          task();
                          done->store(true);
                        }),
                        done});
}

std::size_t Server::heldTasks() const {
  std::lock_guard lock(tasksMutex_);
  return tasks_.size();
}

// Publish and ShowView offer under this same mutex_, so once this returns none of their offers is
// still running an old wake function.
void Server::silenceStreams() {
  std::lock_guard lock(mutex_);
  for (const auto& listener : listeners_) listener->onOffer(nullptr);
}

int Server::openStreams() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(listeners_.size());
}

bool Server::runnerRunning() const { return runner_ && runner_->Running(); }

Event Server::makeEvent(std::string kind, std::string text) const {
  // Both before any lock is taken: the runner has locks of its own.
  const LocalTime t = localTime(clock_.now());
  return Event{format("%02d:%02d:%02d", t.hour, t.minute, t.second), std::move(kind), escapeInvalidUtf8(text),
               runnerRunning()};
}

Event Server::pingEvent() const { return makeEvent("ping", ""); }

// Recording and offering under one lock gives history and streams the same order. A listener whose
// queue is full misses the event, as the result of offer is not looked at.
void Server::Publish(std::string kind, std::string text) {
  Event event = makeEvent(std::move(kind), std::move(text));
  std::lock_guard lock(mutex_);
  history_.push_back(event);
  while (history_.size() > historyLimit) history_.pop_front();
  for (const auto& listener : listeners_) listener->offer(event);
}

// The event's text is itself a JSON object as a string, unlike the plain text that handleSettings
// publishes.
void Server::Logf(std::string_view format, std::span<const Arg> args) {
  Publish("log", BuildLogLine(format, args).Encode());
}

// The line is encoded before view is moved away. If Encode fell back to plain text, the parse
// gives no object, and the event carries only the number "n". The newest view event is kept
// outside history_, so views do not push log entries out of it.
void Server::ShowView(View view) {
  std::uint64_t number;
  Json line = Json::parse(view.line.Encode(), nullptr, false);
  {
    std::lock_guard lock(viewMutex_);
    number = ++viewNumber_;
    view_ = std::move(view);
    viewPng_.reset();
  }
  if (!line.is_object()) line = Json::object();
  line["n"] = number;
  Event event = makeEvent("view", jsonCompact(line));
  std::lock_guard lock(mutex_);
  // Two views shown at once by two tasks: the streams' last word stays the newest.
  if (number < viewEventNumber_) return;
  viewEventNumber_ = number;
  viewEvent_ = event;
  for (const auto& listener : listeners_) listener->offer(event);
}

std::uint64_t Server::viewNumber() const {
  std::lock_guard lock(viewMutex_);
  return viewNumber_;
}

uiserver::Settings Server::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void Server::SetSettings(uiserver::Settings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

Subscription Server::subscribe() {
  auto listener = std::make_shared<Listener>();
  std::vector<Event> history;
  {
    // Copying the history and adding the listener under one lock means that no event falls between
    // the two or arrives twice.
    std::lock_guard lock(mutex_);
    history.assign(history_.begin(), history_.end());
    if (viewEvent_) history.push_back(*viewEvent_);
    listeners_.push_back(listener);
  }
  return Subscription(weak_from_this(), std::move(history), std::move(listener));
}

void Server::unsubscribe(const std::shared_ptr<Listener>& listener) {
  std::lock_guard lock(mutex_);
  std::erase(listeners_, listener);
}

}  // namespace tessaro::uiserver
