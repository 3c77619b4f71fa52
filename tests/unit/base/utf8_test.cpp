// Cutting UTF-8 to a bound in bytes: never inside a character.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace orvek {
namespace {

TEST(Utf8PrefixLength, CutsBetweenCharactersAtOrBelowTheLimit)
{
    struct Case {
        const char* what;
        std::string text;
        std::size_t limit;
        // Expected length in bytes, not characters; it falls below the limit when the limit lands
        // inside a character.
        std::size_t kept;
    };
    // Byte escapes fix each character's length whatever the source encoding, which the limits
    // below depend on.
    const std::string e_acute = "\xC3\xA9";  // 2 bytes
    const std::string euro = "\xE2\x82\xAC";  // 3 bytes
    const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes
    for (const Case& c : {
             Case{"fits", "abc", 3, 3},
             Case{"empty", "", 0, 0},
             Case{"nothing kept", "abc", 0, 0},
             Case{"ascii cut", "abcdef", 4, 4},
             Case{"two-byte whole", "a" + e_acute + "b", 3, 3},
             Case{"inside two-byte", "a" + e_acute + "b", 2, 1},
             Case{"inside three-byte", euro + euro, 5, 3},
             Case{"after three-byte", euro + euro, 3, 3},
             Case{"inside four-byte, each place", smile + smile, 7, 4},
             Case{"inside four-byte at its second byte", smile + smile, 5, 4},
             Case{"inside the first character", smile, 3, 0},
         }) {
        // Two euro signs take 6 bytes; a limit of 5 falls inside the second, so the cut drops back
        // to 3.
        EXPECT_EQ(utf8_prefix_length(c.text, c.limit), c.kept) << c.what;
        // Tests the cut text itself, apart from the table's numbers; an empty prefix must also
        // count as valid.
        EXPECT_TRUE(is_valid_utf8(c.text.substr(0, utf8_prefix_length(c.text, c.limit)))) << c.what;
    }
}

}  // namespace
}  // namespace orvek
