// Parses one set of URLs under callgrind, with instruction counting switched
// on only around the timed rounds, so that start-up, the mix's generation
// and the first parse (ICU's set-up among it) are left out. Run it through
// url_instructions.py, which divides the count by the number of parses:
//
//   url_instructions SET [ROUNDS] [URLTESTDATA.json]
// SET is panel, mix, ascii, idna, ipv4, ipv6 or wpt.

#include <valgrind/callgrind.h>

#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"
#include "url_mix.h"

namespace {

using orvek::url::Url;

struct Input {
    std::string text;
    std::shared_ptr<const Url> base;
};

bool load_wpt(const char* path, std::vector<Input>& inputs) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    const std::string text = contents.str();
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (!file || document.HasParseError() || !document.IsArray()) {
        return false;
    }
    for (const auto& row : document.GetArray()) {
        if (!row.IsObject() || !row.HasMember("input") || !row["input"].IsString()) {
            continue;
        }
        Input item{std::string(row["input"].GetString(), row["input"].GetStringLength()), nullptr};
        if (row.HasMember("base") && row["base"].IsString()) {
            auto base = orvek::url::parse(std::string_view(row["base"].GetString(), row["base"].GetStringLength()));
            if (!base.ok()) {
                continue;
            }
            item.base = std::make_shared<const Url>(std::move(base).value());
        }
        inputs.push_back(std::move(item));
    }
    return true;
}

// Kept out of line so that nothing of the parse is folded into main.
[[gnu::noinline]] std::size_t parse_all(const std::vector<Input>& inputs) {
    std::size_t parsed = 0;
    for (const Input& input : inputs) {
        const auto url = orvek::url::parse(input.text, input.base.get());
        parsed += url.ok() ? 1 : 0;
    }
    return parsed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s panel|mix|ascii|idna|ipv4|ipv6|wpt [ROUNDS] [URLTESTDATA.json]\n", argv[0]);
        return 2;
    }
    const std::string_view set = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    std::vector<Input> inputs;
    using orvek::url::mix::HostClass;
    if (set == "panel") {
        inputs.push_back({"https://panel.orvek.ir/app/rirazozevara?standalone=1", nullptr});
    } else if (set == "wpt") {
        if (!load_wpt(argc > 3 ? argv[3] : ORVEK_URLTESTDATA, inputs)) {
            std::fprintf(stderr, "cannot read the conformance cases\n");
            return 2;
        }
    } else {
        const bool all = set == "mix";
        const HostClass only = set == "idna"   ? HostClass::Idna
                               : set == "ipv4" ? HostClass::Ipv4
                               : set == "ipv6" ? HostClass::Ipv6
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
    parse_all(inputs);
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    std::size_t parsed = 0;
    for (int round = 0; round < rounds; ++round) {
        parsed += parse_all(inputs);
    }
    CALLGRIND_TOGGLE_COLLECT;
    std::printf("parses %zu\nparsed %zu\n", inputs.size() * static_cast<std::size_t>(rounds), parsed);
    return 0;
}
