// Everything a caller can read of a parse's outcome, written out as one
// string, so that two parses of the same input (with and without the
// parser's shortcuts) compare in one step and a difference prints readably.
#pragma once

#include <string>

#include "base/result.h"
#include "url/url.h"

namespace orvek::url::test {

inline std::string describe(const Result<Url>& result)
{
    if (!result.ok()) {
        return "failure: " + result.error().message;
    }
    const Url& url = *result;
    std::string out;
    auto field = [&](const char* name, std::string_view value) {
        out += name;
        out += "=\"";
        out += value;
        out += "\"\n";
    };
    field("href", url.href());
    field("protocol", url.protocol());
    field("username", url.username());
    field("password", url.password());
    field("host", url.host());
    field("hostname", url.hostname());
    field("port", url.port());
    field("port_number", url.port_number() ? std::to_string(*url.port_number()) : "none");
    field("pathname", url.pathname_view());
    field("search", url.search());
    field("hash", url.hash());
    field("host_kind", std::to_string(static_cast<int>(url.host_kind())));
    field("opaque_path", url.has_opaque_path() ? "yes" : "no");
    field("special", url.is_special() ? "yes" : "no");
    field("origin", url.origin().serialize());
    return out;
}

}  // namespace orvek::url::test
