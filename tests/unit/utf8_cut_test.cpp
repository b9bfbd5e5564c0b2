// Text cut by characters: never inside a UTF-8 sequence, a broken one
// counted byte by byte.
#include "utf8_cut.h"

#include <gtest/gtest.h>

#include <string>

namespace zt461k {
namespace {

TEST(Utf8Cut, CountsAndCutsWholeCharacters)
{
    struct cut_case {
        const char* what;
        std::string text;
        std::size_t characters;
        // Used for both cuts. It may exceed the length of the text, as in "ab" with 5, and then
        // the whole text is expected back from either end.
        std::size_t count;
        std::string first;
        std::string last;
    };
    // Cuts in it fall on multiples of three bytes: substr(0, 3) is one character, substr(0, 6)
    // two.
    const std::string hub = "\xe9\x9b\x86\xe7\xba\xbf\xe5\x99\xa8"; // three characters of three bytes each
    // Where a or b follows a \x escape the literal is split, since the escape would take that
    // letter as a further hex digit. In the broken-off case e9 9b is one character, then a and b,
    // so 3 in all.
    const cut_case cases[] = {
        {"ASCII", "usb-1.2", 7, 3, "usb", "1.2"},
        {"empty", "", 0, 2, "", ""},
        {"fewer characters than asked for", "ab", 2, 5, "ab", "ab"},
        {"three-byte characters", hub + "-1", 5, 2, hub.substr(0, 6), "-1"},
        {"cut between three-byte characters", "1-" + hub, 5, 3, "1-" + hub.substr(0, 3), hub},
        {"two- and four-byte characters",
         "\xc3\xa9\xf0\x9f\x94\x8c"
         "x",
         3, 2, "\xc3\xa9\xf0\x9f\x94\x8c",
         "\xf0\x9f\x94\x8c"
         "x"},
        {"a stray continuation byte is one character",
         "a\x80"
         "b",
         3, 2, "a\x80",
         "\x80"
         "b"},
        {"a sequence broken off counts its bytes so far",
         "\xe9\x9b"
         "ab",
         3, 1, "\xe9\x9b", "b"},
        {"a byte that starts no sequence", "\xff\xfe", 2, 1, "\xff", "\xfe"},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(character_count(c.text), c.characters);
        EXPECT_EQ(first_characters(c.text, c.count), c.first);
        EXPECT_EQ(last_characters(c.text, c.count), c.last);
    }
}

} // namespace
} // namespace zt461k
