#pragma once
// reportLine: the one way a line reaches the user. The text part goes to standard output
// and the log, the whole keyed line to the interface server when it runs.

#include <cstdio>
#include <span>
#include <string_view>

#include "core/format.hpp"

namespace tessaro::app {

void reportLineArgs(std::string_view format, std::span<const Arg> args);

template <typename... A>
void reportLine(std::string_view format, const A&... args) {
  const Arg list[] = {Arg(args)..., Arg()};
  reportLineArgs(format, std::span<const Arg>(list, sizeof...(A)));
}

// Where reportLine prints; standard output unless set (null restores it).
void setReportOutput(std::FILE* out);

}  // namespace tessaro::app
