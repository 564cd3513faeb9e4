#pragma once
// Errors are values: a German message and, where one error wraps another, the cause.

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace tessaro {

class Error {
 public:
  // A new error with the given text and no cause. Each call makes a distinct identity,
  // so a sentinel is a named Error made once.
  explicit Error(std::string message);
  Error(std::string message, Error cause);

  // The whole text, the causes' texts included where a format put them in (%w).
  const std::string& message() const { return node_->message; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return node_->cause ? &*node_->cause : nullptr; }

  // True when this error or one of its causes is `sentinel` itself (identity, not text).
  bool is(const Error& sentinel) const;

 private:
  struct Node {
    std::string message;
    std::unique_ptr<Error> cause;
  };
  std::shared_ptr<const Node> node_;
};

inline bool isError(const Error& err, const Error& sentinel) { return err.is(sentinel); }

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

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
