#pragma once
// What the program printed into a temporary file of the test (reportLine's output, errors).

#include <cstdio>
#include <string>

namespace tessaro::app {

inline std::string readAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  return out;
}

}  // namespace tessaro::app
