// Links the window does not open itself but hands to the desktop's default
// handler: what may go there, written as the URL Standard serialises it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvek::shell {

enum class LinkKind {
    NewWindow,  // target=_blank or window.open: https, http, mailto and tel go out
    Navigation,  // a frame's own navigation: only mailto and tel go out, the rest stays
};

// The URL to hand over, or nothing when a link of this kind and scheme is
// not the desktop's business (or does not parse).
std::optional<std::string> external_link(std::string_view uri, LinkKind kind);

}  // namespace orvek::shell
