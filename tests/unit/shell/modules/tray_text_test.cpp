// Text as the tray puts it on the bus: well-formed UTF-8 without NUL, cut to
// its bound between two characters. The bus drops a connection that sends
// anything else, and every icon of the program with it.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"
#include "shell/modules/tray/connection.h"

namespace orvek::shell::modules::tray {
namespace {

#define FFFD "\xEF\xBF\xBD"

TEST(TrayBusText, IsWellFormedWithoutNulAndCutBetweenCharacters)
{
    struct Case {
        const char* what;
        std::string text;
        std::size_t limit;
        std::string sent;
    };
    for (const Case& c : {
             Case{"as it is", "Orvek \xC3\xA9", 64, "Orvek \xC3\xA9"},
             Case{"a stray byte", "a\x80z", 64, "a" FFFD "z"},
             Case{"a broken sequence, one replacement", "\xE2\x82z", 64, FFFD "z"},
             Case{"a surrogate", "\xED\xA0\x80", 64, FFFD FFFD FFFD},
             Case{"a NUL inside", std::string("ab\0cd", 5), 64, "ab" FFFD "cd"},
             Case{"cut inside a character", "ab\xC3\xA9", 3, "ab"},
             Case{"cut after the repair", "\x80\x80", 4, FFFD},
         }) {
        const auto sent = bus_text(c.text, c.limit);
        EXPECT_EQ(sent, c.sent) << c.what;
        EXPECT_TRUE(is_valid_utf8(sent)) << c.what;
        EXPECT_EQ(sent.find('\0'), std::string::npos) << c.what;
        EXPECT_LE(sent.size(), c.limit) << c.what;
    }
    // The default bound is the longest text a page may give.
    EXPECT_EQ(bus_text(std::string(5000, 'x')).size(), max_text_bytes);
}

}  // namespace
}  // namespace orvek::shell::modules::tray
