// Parses arbitrary bytes as a URL, optionally against a base: the bytes
// before the first newline are the base, the rest the input (the parser
// removes newlines, so the split takes nothing away from what it can see).
// Whatever parses must re-parse from its own href to the same href and the
// same components; a failure to do so is a serialisation the parser cannot
// read back, the fault that lets two readers of one URL disagree.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

using orvek::url::Url;

[[noreturn]] void fail(const char* what, std::string_view first, std::string_view second)
{
    std::fprintf(stderr, "%s\n  first:  \"%.*s\"\n  second: \"%.*s\"\n", what, static_cast<int>(first.size()),
                 first.data(), static_cast<int>(second.size()), second.data());
    std::abort();
}

void expect_equal(const char* what, std::string_view first, std::string_view second)
{
    if (first != second) {
        fail(what, first, second);
    }
}

void check_idempotent(const Url& url)
{
    const auto again = orvek::url::parse(url.href());
    if (!again.ok()) {
        fail("the href does not parse", url.href(), again.error().message);
    }
    expect_equal("href", url.href(), again->href());
    expect_equal("protocol", url.protocol(), again->protocol());
    expect_equal("username", url.username(), again->username());
    expect_equal("password", url.password(), again->password());
    expect_equal("host", url.host(), again->host());
    expect_equal("hostname", url.hostname(), again->hostname());
    expect_equal("port", url.port(), again->port());
    expect_equal("pathname", url.pathname(), again->pathname());
    expect_equal("search", url.search(), again->search());
    expect_equal("hash", url.hash(), again->hash());
    expect_equal("origin", url.origin().serialize(), again->origin().serialize());
    if (url.has_opaque_path() != again->has_opaque_path() || url.host_kind() != again->host_kind()) {
        fail("the kind of path or host changed", url.href(), again->href());
    }
    // The components, put back together, make the href.
    std::string rebuilt = url.protocol();
    if (url.has_host()) {
        rebuilt += "//";
        if (!url.username().empty() || !url.password().empty()) {
            rebuilt += url.username();
            if (!url.password().empty()) {
                rebuilt += ':';
                rebuilt += url.password();
            }
            rebuilt += '@';
        }
        rebuilt += url.host();
    } else if (!url.has_opaque_path() && url.pathname().starts_with("//")) {
        rebuilt += "/.";
    }
    rebuilt += url.pathname();
    const std::string_view href = url.href();
    const std::string search = url.search();
    const std::string hash = url.hash();
    rebuilt += search;
    // An empty query or fragment reads as "" from its getter, but the href
    // keeps its "?" or "#".
    if (search.empty() && href.size() > rebuilt.size() && href[rebuilt.size()] == '?') {
        rebuilt += '?';
    }
    rebuilt += hash;
    if (hash.empty() && href.size() > rebuilt.size() && href[rebuilt.size()] == '#') {
        rebuilt += '#';
    }
    expect_equal("rebuilt from the components", href, rebuilt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
        const auto url = orvek::url::parse(bytes);
        if (url.ok()) {
            check_idempotent(*url);
        }
        return 0;
    }
    const auto base = orvek::url::parse(bytes.substr(0, newline));
    const auto url = orvek::url::parse(bytes.substr(newline + 1), base.ok() ? &base.value() : nullptr);
    if (url.ok()) {
        check_idempotent(*url);
    }
    return 0;
}
