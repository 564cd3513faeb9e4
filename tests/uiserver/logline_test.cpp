/*
 * Traces how a log format such as "m_x|Platte %d" becomes the JSON a page reads. SplitKey takes
 * the key from before the first bar, BuildLogLine adds each argument's rendered string and the
 * finished sentence, and LogLine::Encode makes an object of them. An Event then carries that
 * object as an escaped string inside its own JSON. The tests follow this path stage by stage and
 * share no state.
 */
#include "uiserver/logline.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace tessaro::uiserver {
namespace {

// Only the first bar splits, so "m_a|b|c" gives "m_a" and "b|c". A blank, a percent sign or
// nothing at all before it means no key, and then the bar stays in the text.
TEST(SplitKey, Rules) {
  struct Case {
    const char* format;
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"m_fassung|Fassung %s", "m_fassung", "Fassung %s"},
      {"m_leer|", "m_leer", ""},
      {"m_a|b|c", "m_a", "b|c"},
      {"Schirm 1|2", "", "Schirm 1|2"},        // blank before the bar
      {"100%|voll", "", "100%|voll"},          // percent sign before the bar
      {"|m_fassung", "", "|m_fassung"},        // bar first
      {"Fassung %s", "", "Fassung %s"},        // no bar
      {"", "", ""},
      {"m_x%d|y", "", "m_x%d|y"},
      {"key|", "key", ""},                     // no rule on the key's form
      {"Ünïcödé|Text", "Ünïcödé", "Text"},
  };
  for (const Case& c : cases) {
    auto [key, text] = SplitKey(c.format);
    EXPECT_EQ(key, c.key) << c.format;
    EXPECT_EQ(text, c.text) << c.format;
  }
}

// An argument left over after the last verb is still listed in Args in its plain form, while a
// verb without an argument adds nothing there. With %5.1f, 2.25 becomes 2.2, since an exact half
// goes to the even digit, and two blanks fill it up to five characters.
TEST(BuildLogLine, EachArgumentWithItsVerb) {
  struct Case {
    const char* name;
    const char* format;
    Args args;
    // Rows that build the expected text with format() require the sentence to be just what
    // format() prints, also when verbs and arguments do not match in number.
    LogLine want;
  };
  const Case cases[] = {
      {"geometry",
       "m_geometrie|Gemessen: %d Platten mit je %d Bohrungen, Ziel: %d, Truhe: %s",
       {5, 9, 5, "lock-5x9"},
       {"m_geometrie",
        {"5", "9", "5", "lock-5x9"},
        "Gemessen: 5 Platten mit je 9 Bohrungen, Ziel: 5, Truhe: lock-5x9"}},
      {"reading choice",
       "m_lesewahl|Gelesen mit Toleranz %.2f, Güte %d; verworfen: %v",
       {0.5, 3, Arg(std::vector<int>{})},
       {"m_lesewahl", {"0.50", "3", "[]"}, "Gelesen mit Toleranz 0.50, Güte 3; verworfen: []"}},
      {"more arguments than verbs",
       "m_x|Platte %d",
       {4, Arg(std::vector<int>{3, 5, 1}), true},
       {"m_x", {"4", "[3 5 1]", "true"}, format("Platte %d", 4, std::vector<int>{3, 5, 1}, true)}},
      {"surplus verbs are ignored",
       "m_x|%d und %d",
       {7},
       {"m_x", {"7"}, format("%d und %d", 7)}},
      {"sign, quote and width",
       "m_zug|Platte %d Richtung %+d Taste %q Name %q, %5.1f",
       {2, -1, 'W', "a\"b", 2.25},
       {"m_zug", {"2", "-1", "'W'", "\"a\\\"b\"", "  2.2"}, format("Platte %d Richtung %+d Taste %q Name %q, %5.1f", 2, -1, 'W', "a\"b", 2.25)}},
      {"a literal percent is no verb",
       "m_p|100%% fertig, %d übrig",
       {3},
       {"m_p", {"3"}, "100% fertig, 3 übrig"}},
      {"error and duration",
       "m_e|%v nach %s",
       {Error("kaputt"), std::chrono::milliseconds(1500)},
       {"m_e", {"kaputt", "1.5s"}, "kaputt nach 1.5s"}},
      {"no key: no args",
       "Fassung %s",
       {"1.0.3"},
       {"", {}, "Fassung 1.0.3"}},
      {"key without arguments",
       "m_bereit|Bereit.",
       {},
       {"m_bereit", {}, "Bereit."}},
  };
  for (const Case& c : cases) {
    const LogLine got = BuildLogLine(c.format, std::span<const Arg>(c.args));
    EXPECT_EQ(got.Key, c.want.Key) << c.name;
    EXPECT_EQ(got.Args, c.want.Args) << c.name;
    EXPECT_EQ(got.Text, c.want.Text) << c.name;
  }
  EXPECT_EQ(BuildLogLine("m_fassung|Fassung %s", "1.0.3"), (LogLine{"m_fassung", {"1.0.3"}, "Fassung 1.0.3"}));
}

TEST(LogLine, EncodeLeavesOutEmptyKeyAndArgs) {
  struct Case {
    LogLine line;
    const char* json;
  };
  const Case cases[] = {
      {{"", {}, "Einstellungen gespeichert"}, R"({"text":"Einstellungen gespeichert"})"},
      {{"m_fassung", {"1.0.3"}, "Fassung 1.0.3"}, R"({"key":"m_fassung","args":["1.0.3"],"text":"Fassung 1.0.3"})"},
      {{"m_bereit", {}, "Bereit."}, R"({"key":"m_bereit","text":"Bereit."})"},
      {{"m_x", {"<a>", "b&c"}, "\"<a>\"\n"},
       R"({"key":"m_x","args":["\u003ca\u003e","b\u0026c"],"text":"\"\u003ca\u003e\"\n"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line.Encode(), c.json);
}

TEST(BuildLogLine, BytesThatAreNotUtf8AreEscaped) {
  // The literal is split because a hex escape takes in all hex digits that follow; unsplit, the e
  // of "el" would join \xFF.
  const std::string path = "C:\\Spiele\\Tit\xFF" "el";
  const LogLine line = BuildLogLine("m_diagnose_fertig|Fehlerbericht liegt hier: %s", path);
  EXPECT_EQ(line.Text, "Fehlerbericht liegt hier: C:\\Spiele\\Tit\\xffel");
  EXPECT_EQ(line.Args, (std::vector<std::string>{"C:\\Spiele\\Tit\\xffel"}));
  // So the page gets exactly these texts back, not a replacement character.
  const auto doc = parseJson(line.Encode());
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["text"], line.Text);
}

TEST(Event, EncodeInKeyOrder) {
  // The text holds JSON of its own, so each quote in it must gain a backslash in the outer object.
  const Event e{"09:30:15", "log", R"({"key":"m_fassung","args":["1.0.3"],"text":"Fassung 1.0.3"})", false};
  auto json = e.Encode();
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"time":"09:30:15","kind":"log","text":"{\"key\":\"m_fassung\",\"args\":[\"1.0.3\"],\"text\":\"Fassung 1.0.3\"}","running":false})");
  const Event ping{"23:59:59", "ping", "", true};
  // An empty text is still written out, unlike an empty key in a LogLine.
  EXPECT_EQ(ping.Encode(), std::optional<std::string>(R"({"time":"23:59:59","kind":"ping","text":"","running":true})"));
  // The inner object survives the trip through the outer one.
  auto outer = parseJson(*json);
  ASSERT_TRUE(outer);
  auto inner = parseJson((*outer)["text"].get<std::string>());
  ASSERT_TRUE(inner);
  EXPECT_EQ((*inner)["args"][0], "1.0.3");
}

}  // namespace
}  // namespace tessaro::uiserver
