/*
 * Parses the address before judging it, so that the scheme test and the text handed back both come
 * from the parsed URL, never from the caller's spelling.
 */
#include "shell/defaults/links/link_target.h"

#include "url/url.h"

namespace orvek::shell {

std::optional<std::string> external_link(std::string_view uri, LinkKind kind)
{
    const auto url = url::parse(uri);
    if (!url)
        return std::nullopt;
    const auto scheme = url->scheme();
    const bool handed_over = scheme == "mailto" || scheme == "tel" ||
        (kind == LinkKind::NewWindow && (scheme == "https" || scheme == "http"));
    if (!handed_over)
        return std::nullopt;
    return std::string(url->href());
}

}  // namespace orvek::shell
