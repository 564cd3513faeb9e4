#pragma once
// One call of tessaro-tool with its exit status and both streams.

#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "tool.hpp"

namespace tessaro::tools::testing {

struct Outcome {
  int status;
  std::string out, err;

  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  // The last line of the output as JSON; null when it is none.
  Json summary() const {
    const auto l = lines();
    return l.empty() ? Json() : parseJson(l.back()).value_or(Json());
  }
};

inline Outcome run(const Args& args) {
  std::ostringstream out, err;
  const int status = runTool(args, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace tessaro::tools::testing
