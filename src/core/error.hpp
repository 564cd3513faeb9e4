#pragma once
// Errors are values: a German message and, where one error wraps another, the cause.

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tessaro {

class Arg;

// A text of ours with its translation key ("m_key|German %d" and the arguments): the German
// text for the console and the log, and the key with the arguments for the page, which says it
// in the player's language. Arguments may be phrases and errors themselves, so a sentence keeps
// its key through every level of nesting. Empty (no key) for texts from outside.
class Phrase {
 public:
  Phrase() = default;
  Phrase(std::string key, std::string format, std::vector<Arg> args, std::string text);

  explicit operator bool() const { return data_ != nullptr; }
  const std::string& key() const;
  // The German format after the key, with its verbs.
  const std::string& format() const;
  std::span<const Arg> args() const;
  const std::string& text() const;

 private:
  struct Data;
  std::shared_ptr<const Data> data_;
};

class Error {
 public:
  // A new error with the given text and no cause. Each call makes a distinct identity,
  // so a sentinel is a named Error made once.
  explicit Error(std::string message);
  Error(std::string message, Error cause);
  // A keyed text: its German text is the message.
  Error(Phrase text, const Error* cause);

  // The whole text, the causes' texts included where a format put them in (%w).
  const std::string& message() const { return node_->phrase ? node_->phrase.text() : node_->message; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return node_->cause ? &*node_->cause : nullptr; }
  // The message with its key and arguments; empty for a text without key.
  const Phrase& phrase() const { return node_->phrase; }

  // True when this error or one of its causes is `sentinel` itself (identity, not text).
  bool is(const Error& sentinel) const;

 private:
  struct Node {
    std::string message;  // empty where the phrase holds the text
    std::unique_ptr<Error> cause;
    Phrase phrase;
  };
  std::shared_ptr<const Node> node_;
};

inline bool isError(const Error& err, const Error& sentinel) { return err.is(sentinel); }

// std::expected itself is not [[nodiscard]]: these are, so a dropped error does not compile.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using base = std::expected<T, Error>;

 public:
  using base::base;
  Result(base b) : base(std::move(b)) {}
};

class [[nodiscard]] Status : public std::expected<void, Error> {
  using base = std::expected<void, Error>;

 public:
  using base::base;
  Status(base b) : base(std::move(b)) {}
};

inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace tessaro

// TRY(expr): evaluates a Result or Status; on error returns it from the enclosing function,
// otherwise yields the value (nothing for a Status).
#define TRY(...)                                                      \
  ({                                                                  \
    auto&& tessaro_try_result_ = (__VA_ARGS__);                       \
    if (!tessaro_try_result_)                                         \
      return ::std::unexpected<::tessaro::Error>(                     \
          ::std::move(tessaro_try_result_).error());                  \
    ::std::move(tessaro_try_result_).value();                         \
  })
