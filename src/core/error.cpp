#include "core/error.hpp"

namespace tessaro {

Error::Error(std::string message) : node_(std::make_shared<Node>(Node{std::move(message), nullptr, {}})) {}

Error::Error(std::string message, Error cause)
    : node_(std::make_shared<Node>(Node{std::move(message), std::make_unique<Error>(std::move(cause)), {}})) {}

Error::Error(Phrase text, const Error* cause)
    : node_(std::make_shared<Node>(Node{{}, cause ? std::make_unique<Error>(*cause) : nullptr, std::move(text)})) {}

bool Error::is(const Error& sentinel) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->node_ == sentinel.node_) return true;
  }
  return false;
}

}  // namespace tessaro
