/*
 * Checks how a format of the form key|text turns into a log line and how that line travels as
 * JSON. SplitKey cuts off the key, BuildLogLine renders the arguments one by one beside the
 * finished text, and LogLine::Encode writes the result, which an Event then carries as a string
 * inside its own object. Keys of phrases and errors among the arguments have to survive as a tree
 * of parts. JSON is compared byte for byte where field order and escaping count, and after parsing
 * where only the content does.
 */
#include "uiserver/logline.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace tessaro::uiserver {
namespace {

// The first bar splits, and only if the part before it is non-empty and holds neither a blank nor
// a percent sign; otherwise the key is empty and the whole format is text. So "m_a|b|c" gives m_a
// and "b|c", while "m_x%d|y" stays in one piece.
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

// Args holds one rendered string per argument, not per verb: "%d und %d" with 7 gives just "7",
// and arguments beyond the last verb are still listed. Without a key the list stays empty,
// although the text is formatted as usual.
TEST(BuildLogLine, EachArgumentWithItsVerb) {
  struct Case {
    const char* name;
    const char* format;
    Args args;
    LogLine want;
  };
  // Where verbs and arguments do not match in number, the wanted text is taken from format itself,
  // which ties the line to it whatever it prints. In the width case 2.25 lies exactly between two
  // tenths and rounds to the even one, so %5.1f gives 2.2 padded to five characters.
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
  // Arguments passed directly must give the same line as the span used by the table.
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

TEST(BuildLogLine, KeyedTextsInsideKeepTheirKeysThroughEveryLevel) {
  // A keyed error wrapped twice, as a reading failure reaches a run's line.
  const Error spots = errorf("m_t_kette|keine Kette (%d Flecken)", 0);
  // %w puts the inner message into the text and keeps the error itself as the cause.
  const Error reading = errorf("m_t_toleranz|Toleranz %.2f: %w", 0.22, spots);
  const Error move = errorf("m_t_zug|Zug auf Platte %d ging schief: %w", 1, reading);
  EXPECT_EQ(move.message(), "Zug auf Platte 1 ging schief: Toleranz 0.22: keine Kette (0 Flecken)");
  // The search goes down the whole chain: spots is two levels below move, whereas cause() gives
  // only the next one.
  EXPECT_TRUE(move.is(spots));
  ASSERT_NE(move.cause(), nullptr);
  EXPECT_EQ(move.cause()->message(), "Toleranz 0.22: keine Kette (0 Flecken)");
  EXPECT_EQ(move.phrase().key(), "m_t_zug");

  const LogLine line = BuildLogLine("m_t_aus|Abgebrochen: %v", move);
  EXPECT_EQ(line.Text, "Abgebrochen: Zug auf Platte 1 ging schief: Toleranz 0.22: keine Kette (0 Flecken)");
  EXPECT_EQ(line.Args, (std::vector<std::string>{move.message()}));
  const auto got = parseJson(line.Encode());
  ASSERT_TRUE(got);
  // An entry in parts stands at the index of its argument, with null for one that has nothing
  // keyed inside. For m_t_zug the plate number "1" gives null and the wrapped error gives the
  // object.
  const auto want = parseJson(R"j({"key": "m_t_aus",
    "args": ["Zug auf Platte 1 ging schief: Toleranz 0.22: keine Kette (0 Flecken)"],
    "parts": [{"key": "m_t_zug", "args": ["1", "Toleranz 0.22: keine Kette (0 Flecken)"],
               "parts": [null, {"key": "m_t_toleranz", "args": ["0.22", "keine Kette (0 Flecken)"],
                                "parts": [null, {"key": "m_t_kette", "args": ["0"], "text": "keine Kette (0 Flecken)"}],
                                "text": "Toleranz 0.22: keine Kette (0 Flecken)"}],
               "text": "Zug auf Platte 1 ging schief: Toleranz 0.22: keine Kette (0 Flecken)"}],
    "text": "Abgebrochen: Zug auf Platte 1 ging schief: Toleranz 0.22: keine Kette (0 Flecken)"})j");
  ASSERT_TRUE(want);
  EXPECT_EQ(*got, *want) << line.Encode();

  // A list of keyed fragments beside a plain item; an error from outside stays as it is.
  const Args candidates{phrase("m_t_kandidat|Toleranz %.2f: %v", 0.34, std::vector<int>{5, 4, 2}), "fremd"};
  // Arg(candidates) makes the list a single argument for the first %v. Its entry in parts is then
  // an array, in which the plain item appears as its text, while the unkeyed error gives null.
  const LogLine choice = BuildLogLine("m_t_wahl|verworfen: %v; %s", Arg(candidates), Error("Zugriff verweigert"));
  EXPECT_EQ(choice.Text, "verworfen: [Toleranz 0.34: [5 4 2] fremd]; Zugriff verweigert");
  const auto listed = parseJson(choice.Encode());
  const auto listWant = parseJson(R"j({"key": "m_t_wahl", "args": ["[Toleranz 0.34: [5 4 2] fremd]", "Zugriff verweigert"],
    "parts": [[{"key": "m_t_kandidat", "args": ["0.34", "[5 4 2]"], "text": "Toleranz 0.34: [5 4 2]"}, "fremd"], null],
    "text": "verworfen: [Toleranz 0.34: [5 4 2] fremd]; Zugriff verweigert"})j");
  ASSERT_TRUE(listed && listWant);
  EXPECT_EQ(*listed, *listWant) << choice.Encode();

  // Nothing keyed inside: the line is what it always was.
  EXPECT_TRUE(BuildLogLine("m_t_wahl|%v %v", Error("kaputt"), Arg(Args{"a", 1})).Parts.empty());
  // Formatted alone, a phrase is its German text.
  EXPECT_EQ(format("%s|%q", phrase("m_t|eins %d", 1), phrase("m_t|zwei")), "eins 1|\"zwei\"");
}

TEST(BuildLogLine, BytesThatAreNotUtf8AreEscaped) {
  // The literal is in two pieces because a hex escape takes every hex digit that follows, and the
  // e of "el" would become part of it. The byte 0xFF never occurs in UTF-8; it comes out as the
  // four characters \xff.
  const std::string path = "C:\\Spiele\\Tit\xFF" "el";
  const LogLine line = BuildLogLine("m_diagnose_fertig|Fehlerbericht liegt hier: %s", path);
  EXPECT_EQ(line.Text, "Fehlerbericht liegt hier: C:\\Spiele\\Tit\\xffel");
  EXPECT_EQ(line.Args, (std::vector<std::string>{"C:\\Spiele\\Tit\\xffel"}));
  // So the page gets exactly these texts back, not a replacement character.
  const auto doc = parseJson(line.Encode());
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["text"], line.Text);
}

// Unlike a line's empty key, an event's empty text is still written, as the ping shows.
TEST(Event, EncodeInKeyOrder) {
  const Event e{"09:30:15", "log", R"({"key":"m_fassung","args":["1.0.3"],"text":"Fassung 1.0.3"})", false};
  auto json = e.Encode();
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"time":"09:30:15","kind":"log","text":"{\"key\":\"m_fassung\",\"args\":[\"1.0.3\"],\"text\":\"Fassung 1.0.3\"}","running":false})");
  const Event ping{"23:59:59", "ping", "", true};
  EXPECT_EQ(ping.Encode(), std::optional<std::string>(R"({"time":"23:59:59","kind":"ping","text":"","running":true})"));
  // The inner object survives the trip through the outer one.
  auto outer = parseJson(*json);
  ASSERT_TRUE(outer);
  // The text of a log event is JSON within a JSON string, so a reader has to parse twice.
  auto inner = parseJson((*outer)["text"].get<std::string>());
  ASSERT_TRUE(inner);
  EXPECT_EQ((*inner)["args"][0], "1.0.3");
}

}  // namespace
}  // namespace tessaro::uiserver
