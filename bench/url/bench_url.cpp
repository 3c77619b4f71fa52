// Nanoseconds per URL: each input of urltestdata.json parsed against its
// base (bases are parsed once, before timing); the mix of everyday URLs of
// url_mix.h and each of its host classes; the panel URL; and the hot path of
// an access check, parsing a page address and taking its origin.
//
//   bench_url [URLTESTDATA.json] [benchmark flags]
// The counter time_per_url is the time of one parse.

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "url/url.h"
#include "url_mix.h"
#include "wpt_cases.h"

namespace {

using orvek::url::Url;

using orvek::url::bench::WptCase;

std::vector<WptCase> g_cases;

bool load_cases(const char* path)
{
    if (!orvek::url::bench::load_wpt_cases(path, g_cases) || g_cases.empty()) {
        std::cerr << "cannot read the cases in " << path << "\n";
        return false;
    }
    return true;
}

void set_per_url(benchmark::State& state, std::size_t urls_per_iteration)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls_per_iteration));
    // Seconds per URL, which the report prints with an SI prefix ("221n").
    state.counters["time_per_url"] =
        benchmark::Counter(static_cast<double>(urls_per_iteration),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ParseUrlTestData(benchmark::State& state)
{
    for (auto _ : state) {
        for (const WptCase& item : g_cases) {
            auto url = orvek::url::parse(item.input, item.base.get());
            benchmark::DoNotOptimize(url);
        }
    }
    set_per_url(state, g_cases.size());
}
BENCHMARK(BM_ParseUrlTestData);

const std::vector<orvek::url::mix::MixUrl>& mix()
{
    static const auto urls = orvek::url::mix::make_mix();
    return urls;
}

// The mix, or the part of it whose hosts are of one class.
void parse_mix(benchmark::State& state, std::optional<orvek::url::mix::HostClass> only)
{
    std::vector<std::string> inputs;
    for (const auto& url : mix()) {
        if (!only || url.host_class == *only) {
            inputs.push_back(url.text);
        }
    }
    for (auto _ : state) {
        for (const std::string& input : inputs) {
            auto url = orvek::url::parse(input);
            benchmark::DoNotOptimize(url);
        }
    }
    set_per_url(state, inputs.size());
}

using orvek::url::mix::HostClass;
BENCHMARK_CAPTURE(parse_mix, Mix, std::nullopt);
BENCHMARK_CAPTURE(parse_mix, MixAscii, HostClass::Ascii);
BENCHMARK_CAPTURE(parse_mix, MixIdna, HostClass::Idna);
BENCHMARK_CAPTURE(parse_mix, MixIpv4, HostClass::Ipv4);
BENCHMARK_CAPTURE(parse_mix, MixIpv6, HostClass::Ipv6);

void BM_ParsePanelUrl(benchmark::State& state)
{
    const std::string page = "https://panel.orvek.ir/app/rirazozevara?standalone=1";
    for (auto _ : state) {
        auto url = orvek::url::parse(page);
        benchmark::DoNotOptimize(url);
    }
    set_per_url(state, 1);
}
BENCHMARK(BM_ParsePanelUrl);

// What an access check does with the address the engine reports for the
// calling page.
void BM_PageOrigin(benchmark::State& state)
{
    const std::string page = "https://panel.orvek.ir/app/rirazozevara?standalone=1";
    const Url panel = orvek::url::parse(page).value();
    const orvek::url::Origin panel_origin = panel.origin();
    for (auto _ : state) {
        auto url = orvek::url::parse(page);
        const bool same = url.ok() && url->origin().same_origin(panel_origin);
        benchmark::DoNotOptimize(same);
    }
    set_per_url(state, 1);
}
BENCHMARK(BM_PageOrigin);

void BM_ParseIdnHost(benchmark::State& state)
{
    const std::string page = "https://b\xc3\xbc"
                             "cher.orvek.ir/app";
    for (auto _ : state) {
        auto url = orvek::url::parse(page);
        benchmark::DoNotOptimize(url);
    }
    set_per_url(state, 1);
}
BENCHMARK(BM_ParseIdnHost);

}  // namespace

int main(int argc, char** argv)
{
    const char* path = ORVEK_URLTESTDATA;
    if (argc > 1 && std::strncmp(argv[1], "--", 2) != 0) {
        path = argv[1];
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    if (!load_cases(path)) {
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
