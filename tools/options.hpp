#pragma once
// Options of the form --name value, --name=value or -name value, and plain arguments.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "tool.hpp"

namespace tessaro::tools {

class Options {
 public:
  // `known` names the options that take a value. Unknown options and missing values fail.
  static Result<Options> parse(const Args& args, const std::vector<std::string>& known);

  const std::vector<std::string>& plain() const { return plain_; }
  std::optional<std::string> text(const std::string& name) const;
  // The option as a whole number within [least, most], or fallback when it is absent.
  Result<long long> integer(const std::string& name, long long fallback, long long least, long long most) const;
  Result<double> real(const std::string& name, double fallback, double least, double most) const;
  // A list of whole numbers separated by commas (or blanks).
  Result<std::vector<int>> integers(const std::string& name) const;

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> plain_;
};

}  // namespace tessaro::tools
