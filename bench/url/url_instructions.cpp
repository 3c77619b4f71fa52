// Parses one set of URLs under callgrind, with instruction counting switched
// on only around the timed rounds, so that start-up, the mix's generation
// and the first parse (ICU's set-up among it) are left out. Run it through
// url_instructions.py, which divides the count by the number of parses:
//
//   url_instructions SET [ROUNDS] [URLTESTDATA.json]
// SET is panel, mix, ascii, idna, idna-icu, ipv4, ipv6 or wpt. idna-icu is
// the idna set with domain to ASCII's shortcut off: every non-ASCII domain
// goes to ICU, as before the shortcut.
//
//   url_instructions first URL
// counts the first parse of a process alone, everything it sets up on its
// way included: for a non-ASCII host, what the host shortcut reads of ICU.

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "url/parser.h"
#include "url/url.h"
#include "url_mix.h"
#include "wpt_cases.h"

namespace {

using Input = orvek::url::bench::WptCase;

// Kept out of line so that nothing of the parse is folded into main.
using orvek::url::detail::DomainShortcut;

// Parses as the program does, with url::parse, or with the shortcut off.
// Kept out of line so that nothing of the parse is folded into main.
template <DomainShortcut Shortcut>
[[gnu::noinline]] std::size_t parse_all(const std::vector<Input>& inputs)
{
    std::size_t parsed = 0;
    for (const Input& input : inputs) {
        if constexpr (Shortcut == DomainShortcut::On) {
            parsed += orvek::url::parse(input.input, input.base.get()).ok() ? 1 : 0;
        } else {
            parsed += orvek::url::detail::parse_with(input.input, input.base.get(), orvek::url::detail::FastPaths::On,
                                                     DomainShortcut::Off)
                          .ok()
                ? 1
                : 0;
        }
    }
    return parsed;
}

std::size_t parse_all(const std::vector<Input>& inputs, DomainShortcut shortcut)
{
    return shortcut == DomainShortcut::On ? parse_all<DomainShortcut::On>(inputs)
                                          : parse_all<DomainShortcut::Off>(inputs);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s panel|mix|ascii|idna|idna-icu|ipv4|ipv6|wpt [ROUNDS] [URLTESTDATA.json]\n"
                     "       %s first URL\n",
                     argv[0], argv[0]);
        return 2;
    }
    std::string_view set = argv[1];
    if (set == "first") {
        if (argc != 3) {
            std::fprintf(stderr, "usage: %s first URL\n", argv[0]);
            return 2;
        }
        const std::vector<Input> first = {{argv[2], nullptr}};
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        const std::size_t parsed = parse_all(first, DomainShortcut::On);
        CALLGRIND_TOGGLE_COLLECT;
        std::printf("parses 1\nparsed %zu\n", parsed);
        return 0;
    }
    const DomainShortcut shortcut = set == "idna-icu" ? DomainShortcut::Off : DomainShortcut::On;
    if (set == "idna-icu") {
        set = "idna";
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    std::vector<Input> inputs;
    using orvek::url::mix::HostClass;
    if (set == "panel") {
        inputs.push_back({"https://panel.orvek.ir/app/rirazozevara?standalone=1", nullptr});
    } else if (set == "wpt") {
        if (!orvek::url::bench::load_wpt_cases(argc > 3 ? argv[3] : ORVEK_URLTESTDATA, inputs)) {
            std::fprintf(stderr, "cannot read the conformance cases\n");
            return 2;
        }
    } else {
        const bool all = set == "mix";
        const HostClass only = set == "idna" ? HostClass::Idna
            : set == "ipv4"                  ? HostClass::Ipv4
            : set == "ipv6"                  ? HostClass::Ipv6
                                             : HostClass::Ascii;
        if (!all && set != "ascii" && set != "idna" && set != "ipv4" && set != "ipv6") {
            std::fprintf(stderr, "unknown set %s\n", argv[1]);
            return 2;
        }
        for (auto& url : orvek::url::mix::make_mix()) {
            if (all || url.host_class == only) {
                inputs.push_back({std::move(url.text), nullptr});
            }
        }
    }
    parse_all(inputs, shortcut);
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    std::size_t parsed = 0;
    for (int round = 0; round < rounds; ++round) {
        parsed += parse_all(inputs, shortcut);
    }
    CALLGRIND_TOGGLE_COLLECT;
    std::printf("parses %zu\nparsed %zu\n", inputs.size() * static_cast<std::size_t>(rounds), parsed);
    return 0;
}
