// Which links go to the desktop, and in what form.
#include <gtest/gtest.h>

#include "shell/defaults/links/link_target.h"

namespace {

using orvek::shell::external_link;
using orvek::shell::LinkKind;

TEST(ExternalLink, NewWindowsOfWebMailAndTelGoOutSerialised)
{
    struct Case {
        const char* uri;
        LinkKind kind;
        const char* out;  // null: not handed over
    } cases[] = {
        {"https://other.orvek.ir/x?a=1&b=c d", LinkKind::NewWindow, "https://other.orvek.ir/x?a=1&b=c%20d"},
        {"HTTPS://Example.ORG:443/a/../b", LinkKind::NewWindow, "https://example.org/b"},
        {"http://example.org", LinkKind::NewWindow, "http://example.org/"},
        {"mailto:someone@example.org?subject=Salam panel", LinkKind::NewWindow,
         "mailto:someone@example.org?subject=Salam%20panel"},
        {"tel:+98-21-555-0100", LinkKind::NewWindow, "tel:+98-21-555-0100"},
        {"MAILTO:a@b.c", LinkKind::Navigation, "mailto:a@b.c"},
        {"tel:+1", LinkKind::Navigation, "tel:+1"},
        // A frame's own navigation to the web stays in the window.
        {"https://example.org/", LinkKind::Navigation, nullptr},
        {"orvek://localhost/index.html", LinkKind::NewWindow, nullptr},
        {"file:///etc/passwd", LinkKind::NewWindow, nullptr},
        {"javascript:alert(1)", LinkKind::NewWindow, nullptr},
        {"about:blank", LinkKind::NewWindow, nullptr},
        {"https://exa mple.org/", LinkKind::NewWindow, nullptr},
        {"", LinkKind::NewWindow, nullptr},
    };
    for (const auto& c : cases) {
        const auto link = external_link(c.uri, c.kind);
        if (c.out)
            EXPECT_EQ(link.value_or("(nothing)"), c.out) << c.uri;
        else
            EXPECT_FALSE(link) << c.uri << " went out as " << *link;
    }
}

}  // namespace
