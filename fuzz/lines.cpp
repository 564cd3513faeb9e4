// Keyed lines and events, the way the log, the console and the page get them. The input is a
// format and its arguments, separated by zero bytes; an argument that starts with '#' is a
// number, any other one is text (a file name, a window title, an error from a file). Whatever
// the bytes, each line and event is valid UTF-8 and its JSON form gives back exactly its parts.

#include <cstring>

#include "core/format.hpp"
#include "core/json.hpp"
#include "fuzz.hpp"
#include "uiserver/logline.hpp"

using namespace tessaro;
using namespace tessaro::uiserver;

namespace {

// Widths and precisions are the program's own constants, never the input's: a format asking
// for a billion blanks is not a finding.
bool modestWidths(std::string_view format) {
  int digits = 0;
  for (char c : format) {
    digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
    if (digits > 3) return false;
  }
  return true;
}

Arg argOf(std::string_view part) {
  if (!part.starts_with('#')) return Arg(std::string(part));
  part.remove_prefix(1);
  std::int64_t n = 0;
  std::memcpy(&n, part.data(), std::min(part.size(), sizeof n));
  if (part.size() > sizeof n) return Arg(static_cast<double>(n) / 1024.0);
  return Arg(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = fuzz::parts(fuzz::text(data, size));
  const std::string_view format = parts[0];
  if (!modestWidths(format) || !validUtf8(format)) return 0;
  std::vector<Arg> args;
  for (std::size_t i = 1; i < parts.size() && i <= 8; ++i) args.push_back(argOf(parts[i]));

  const auto [key, text] = SplitKey(format);
  FUZZ_CHECK(key.find_first_of("| %") == std::string::npos, "key %s", key.c_str());
  FUZZ_CHECK(key.empty() || format.starts_with(key + "|"));

  const LogLine line = BuildLogLine(format, std::span<const Arg>(args));
  FUZZ_CHECK(line.Key == key);
  FUZZ_CHECK(validUtf8(line.Text), "%s", line.Text.c_str());
  for (const auto& a : line.Args) FUZZ_CHECK(validUtf8(a), "%s", a.c_str());
  const std::string encoded = line.Encode();
  const auto doc = parseJson(encoded);
  FUZZ_CHECK(doc && doc->is_object(), "%s", encoded.c_str());
  FUZZ_CHECK(doc->value("key", std::string()) == line.Key);
  FUZZ_CHECK(doc->value("text", std::string()) == line.Text);
  FUZZ_CHECK(doc->value("args", std::vector<std::string>()) == line.Args);
  for (char c : std::string_view("<>&")) FUZZ_CHECK(encoded.find(c) == std::string::npos, "%s", encoded.c_str());

  const Event event{"09:30:00", "log", encoded, (size & 1) != 0};
  const auto stream = event.Encode();
  FUZZ_CHECK(stream && stream->find('\n') == std::string::npos, "one data line per event");
  const auto back = parseJson(*stream);
  FUZZ_CHECK(back && back->value("text", std::string()) == event.Text && back->value("running", false) == event.Running);

  // Text from outside as the sinks print it.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string shown = escapeInvalidUtf8(parts[i]);
    FUZZ_CHECK(validUtf8(shown));
    FUZZ_CHECK(!validUtf8(parts[i]) || shown == parts[i]);
  }
  return 0;
}
