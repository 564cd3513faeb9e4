#pragma once
// tessaro-tool: developer and support commands, one executable with subcommands. A command
// gets its arguments (without its own name) and writes to out and err; it returns the exit
// status (0 done, 1 failed, 2 wrong usage).

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/options.hpp"

namespace tessaro::tools {

using Args = std::vector<std::string>;

// Every option of a command takes a value; the file names may stand between them.
inline constexpr OptionRules optionRules{.plainAnywhere = true, .dash = "--"};

struct Command {
  const char* name;
  const char* usage;    // the arguments, for the help text
  const char* summary;  // one line
  int (*run)(const Args& args, std::ostream& out, std::ostream& err);
};

std::span<const Command> commands();

// Dispatches on the first argument; with none, or with "help", prints the commands.
int runTool(const Args& args, std::ostream& out, std::ostream& err);
// One command's part of that text, for its own --help; gives the exit status 0.
int commandHelp(std::string_view name, std::ostream& out);

int renderCommand(const Args& args, std::ostream& out, std::ostream& err);
int simulateCommand(const Args& args, std::ostream& out, std::ostream& err);
int readCommand(const Args& args, std::ostream& out, std::ostream& err);
int defaultsCommand(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace tessaro::tools
