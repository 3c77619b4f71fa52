// Parses arbitrary bytes with the parser's shortcuts (domain to ASCII's among
// them) and by its state machine with ICU alone, and stops at the first input
// on which the two disagree in any component or in a failure's reason. As in
// fuzz_url, the bytes before the first newline are a base (parsed both ways
// as well), the rest the input. Inputs that begin with "http://" or
// "https://" reach the most shortcuts; the seeds and url.dict lean that way.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/parser.h"
#include "url/url.h"
#include "url_record.h"

namespace {

using orvek::url::Url;
using orvek::url::detail::DomainShortcut;
using orvek::url::detail::FastPaths;
using orvek::url::detail::parse_with;

orvek::Result<Url> parse_both(std::string_view input, const Url* base)
{
    auto fast = parse_with(input, base, FastPaths::On, DomainShortcut::On);
    const std::string fast_record = orvek::url::test::describe(fast);
    const std::string full_record =
        orvek::url::test::describe(parse_with(input, base, FastPaths::Off, DomainShortcut::Off));
    if (fast_record != full_record) {
        std::fprintf(stderr, "input \"%.*s\"\nwith the shortcuts:\n%s\nby the state machine:\n%s\n",
                     static_cast<int>(input.size()), input.data(), fast_record.c_str(), full_record.c_str());
        std::abort();
    }
    return fast;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
        (void)parse_both(bytes, nullptr);
        return 0;
    }
    const auto base = parse_both(bytes.substr(0, newline), nullptr);
    (void)parse_both(bytes.substr(newline + 1), base.ok() ? &base.value() : nullptr);
    return 0;
}
