#pragma once
// Options of the form --name value, --name=value or -name value, and plain arguments.

#include <map>
#include <optional>
#include <string>
#include <utility>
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
  // Two whole numbers with `separator` between them ("1920x1080", "300,400"), or fallback when absent.
  Result<std::pair<int, int>> numberPair(const std::string& name, char separator, std::pair<int, int> fallback) const;
  // A screen size WIDTHxHEIGHT, each within 1 to 16384, or fallback when absent.
  Result<std::pair<int, int>> screenSize(const std::string& name, std::pair<int, int> fallback) const;

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> plain_;
};

}  // namespace tessaro::tools
