// The command line, under the program's rules and under the tools' (the first byte picks);
// the arguments are separated by zero bytes. Parsing never crashes, and what it parsed, written
// out again as "--name=value" and the plain arguments after "--", parses as the same.

#include "core/options.hpp"
#include "fuzz.hpp"

using namespace tessaro;

namespace {

constexpr Option table[] = {
    {"config", OptionKind::Text, "Pfad"},
    {"once", OptionKind::Boolean, "einmal"},
    {"damage-budget", OptionKind::Integer, "Zahl"},
    {"screen", OptionKind::Text, "Größe"},
    {"positions", OptionKind::Text, "Liste"},
    {"scale", OptionKind::Text, "Faktor"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const OptionRules rules = (data[0] & 1) ? OptionRules{.plainAnywhere = true, .dash = "--"} : OptionRules{};
  const std::vector<std::string_view> parts = fuzz::parts(fuzz::text(data + 1, size - 1));
  const std::vector<std::string> args(parts.begin(), parts.end());
  const auto parsed = Options::parse(args, table, rules);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().message().empty());
    return 0;
  }
  if (parsed->helpAsked()) return 0;
  FUZZ_CHECK(parsed->given() >= 0 && parsed->given() <= static_cast<int>(std::size(table)));
  FUZZ_CHECK(parsed->plain().size() <= args.size());

  std::vector<std::string> again;
  for (const Option& o : table)
    if (auto value = parsed->text(o.name)) again.push_back(std::string("--") + o.name + "=" + *value);
  again.push_back("--");
  for (const auto& p : parsed->plain()) again.push_back(p);
  const auto reparsed = Options::parse(again, table, rules);
  FUZZ_CHECK(reparsed, "%s", reparsed.error().message().c_str());
  FUZZ_CHECK(reparsed->given() == parsed->given());
  FUZZ_CHECK(reparsed->plain() == parsed->plain());
  for (const Option& o : table) {
    FUZZ_CHECK(reparsed->text(o.name) == parsed->text(o.name), "-%s", o.name);
    FUZZ_CHECK(reparsed->flag(o.name) == parsed->flag(o.name));
  }

  // The typed readings only ever succeed or fail.
  (void)parsed->integer("damage-budget", 1, -1000, 1000);
  (void)parsed->real("scale", 1, 0.25, 4);
  (void)parsed->integers("positions");
  (void)parsed->screenSize("screen", {1920, 1080});
  (void)parsed->numberPair("config", ',', {0, 0});
  return 0;
}
