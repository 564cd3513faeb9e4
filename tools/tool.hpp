#pragma once
// tessaro-tool: developer and support commands, one executable with subcommands. A command
// gets its arguments (without its own name) and writes to out and err; it returns the exit
// status (0 done, 1 failed, 2 wrong usage).

#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace tessaro::tools {

using Args = std::vector<std::string>;

struct Command {
  const char* name;
  const char* usage;    // the arguments, for the help text
  const char* summary;  // one line
  int (*run)(const Args& args, std::ostream& out, std::ostream& err);
};

std::span<const Command> commands();

// Dispatches on the first argument; with none, or with "help", prints the commands.
int runTool(const Args& args, std::ostream& out, std::ostream& err);

int renderCommand(const Args& args, std::ostream& out, std::ostream& err);
int simulateCommand(const Args& args, std::ostream& out, std::ostream& err);
int readCommand(const Args& args, std::ostream& out, std::ostream& err);
int defaultsCommand(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace tessaro::tools
