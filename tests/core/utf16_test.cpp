/*
 * Checks the conversions between UTF-8 and UTF-16, where broken UTF-8 is refused but a lone
 * surrogate is replaced, and the escaping of invalid bytes for display.
 */
#include <gtest/gtest.h>

#include "core/utf16.hpp"

namespace tessaro {
namespace {

TEST(Utf16, RoundTripsEveryPlane) {
  for (const std::string text : {"", "Gothic", "Schlösser öffnen", "Ελληνικά", "Замок", "🔒 Truhe"}) {
    const auto units = utf16FromUtf8(text);
    ASSERT_TRUE(units.has_value()) << text;
    EXPECT_EQ(utf8FromUtf16(*units), text);
  }
  // U+1F512 minus 0x10000 is 0xF512: its top bits, 0x3D, give D83D and its low ten bits, 0x112,
  // give DD12.
  EXPECT_EQ(utf16FromUtf8("🔒").value(), std::u16string(u"\xD83D\xDD12"));
}

TEST(Utf16, BrokenInputIsRefusedOrReplaced) {
  // In order: a sequence cut short, a wrong second byte, an overlong form, a surrogate, a value
  // above U+10FFFF and a byte UTF-8 never uses.
  for (const std::string bad : {"\xC3", "\xC3(", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"})
    EXPECT_FALSE(utf16FromUtf8(bad).has_value()) << testing::PrintToString(bad);
  // The expected literal is split before the b, which would otherwise count as another hex digit
  // of the escape.
  EXPECT_EQ(utf8FromUtf16(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8FromUtf16(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(Utf8, InvalidBytesAreShownEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"Schlösser 🔒", "Schlösser 🔒"},                // valid text stays as it is
      {"Tit\xFF" "el", "Tit\\xffel"},                  // a stray byte
      {"\xC3(", "\\xc3("},                          // a sequence cut short
      {"\xC0\xAF", "\\xc0\\xaf"},                // an overlong slash
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},    // a surrogate
      {"ab\xF0\x9F\x94", "ab\\xf0\\x9f\\x94"},  // a lock cut off at the end
  };
  for (const auto& [raw, shown] : cases) {
    // In these rows a text is valid exactly when escaping leaves it unchanged.
    EXPECT_EQ(validUtf8(raw), raw == shown) << testing::PrintToString(raw);
    EXPECT_EQ(escapeInvalidUtf8(raw), shown) << testing::PrintToString(raw);
    EXPECT_TRUE(validUtf8(escapeInvalidUtf8(raw)));
  }
}

}  // namespace
}  // namespace tessaro
