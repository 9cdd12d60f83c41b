#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace {

// Bytes from the system (a file name) read with U+FFFD where they break;
// a decoder's text, whose characters its byte tokens may have cut, read
// without the broken bytes. Either way what comes out is UTF-8.
TEST(ValidUTF8, EachIllFormedRunIsReplacedOrDropped) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string replaced, dropped;
  };
  const std::vector<Case> cases = {
      {"ASCII", "Dear John,", "Dear John,", "Dear John,"},
      {"two, three and four bytes", "Grüße → 😀", "Grüße → 😀", "Grüße → 😀"},
      {"a character cut at the end", "Gr\xC3\xBC\xC3", "Grü\uFFFD", "Grü"},
      {"a note cut after two of its three bytes", "beep \xE2\x99", "beep \uFFFD", "beep "},
      {"a lone continuation byte", "a\x80" "b", "a\uFFFDb", "ab"},
      {"a cut character before the next one", "\xE2\x99" "é", "\uFFFDé", "é"},
      {"an overlong slash", "\xC0\xAF", "\uFFFD\uFFFD", ""},
      {"a surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", ""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", ""},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::withValidUTF8(c.bytes), c.replaced) << c.name;
    EXPECT_EQ(platform::withValidUTF8(c.bytes, ""), c.dropped) << c.name;
  }
}

}  // namespace
