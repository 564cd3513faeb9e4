#pragma once
// reportLine: the one way a line reaches the user. The text part goes to standard output
// and the log, the whole keyed line to the session's interface server when it runs.

#include <cstdio>
#include <span>
#include <string_view>

#include "core/format.hpp"

namespace tessaro::platform {
class Desktop;
}

namespace tessaro::app {

struct Session;

void reportLineArgs(const Session& session, std::string_view format, std::span<const Arg> args);

template <typename... A>
void reportLine(const Session& session, std::string_view format, const A&... args) {
  const Arg list[] = {Arg(args)..., Arg()};
  reportLineArgs(session, format, std::span<const Arg>(list, sizeof...(A)));
}

// The keyed line to the interface alone, for a line the console and the log already said and
// that the page still follows round by round.
void pageLineArgs(const Session& session, std::string_view format, std::span<const Arg> args);

template <typename... A>
void pageLine(const Session& session, std::string_view format, const A&... args) {
  const Arg list[] = {Arg(args)..., Arg()};
  pageLineArgs(session, format, std::span<const Arg>(list, sizeof...(A)));
}

// Where reportLine and printOut print (standard output unless set) and where printErr prints
// (standard error unless set); null restores the standard stream.
void setReportOutput(std::FILE* out);
void setErrorOutput(std::FILE* err);
// The desktop whose console the standard output and error are written to as UTF-16 where they
// are a console window (a code page shows only part of the characters); set once at start,
// living as long as the process. Null (the default) writes the UTF-8 bytes everywhere.
void setConsoleDesktop(platform::Desktop* desktop);

// One line for the console and the log, not for the interface (no key, no translation).
void printAndLog(std::string_view line);

// Console text only (no log, no interface), written as it stands.
void printOutText(std::string_view text);
void printErrText(std::string_view text);

template <typename... A>
void printOut(std::string_view fmt, const A&... args) {
  printOutText(format(fmt, args...));
}
template <typename... A>
void printErr(std::string_view fmt, const A&... args) {
  printErrText(format(fmt, args...));
}

}  // namespace tessaro::app
