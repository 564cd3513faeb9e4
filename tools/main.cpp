#include <iostream>

#include "tool.hpp"

int main(int argc, char** argv) {
  // Arguments arrive in the console's code page on Windows; the commands take them as they
  // are (paths and numbers in ASCII are what they use).
  tessaro::tools::Args args(argv + 1, argv + argc);
  return tessaro::tools::runTool(args, std::cout, std::cerr);
}
