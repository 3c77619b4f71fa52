// The cost of a byte-array argument in the bridge's reader:
//   - memory: the peak resident size a 16 and a 32 MiB array add while they
//     are parsed and decoded, in bytes of memory for each byte sent, beside
//     the JSON text itself. Each figure is taken in a child process of its
//     own, whose peak (VmHWM) is reset once the text is in memory, so that
//     one reading's garbage never counts in another's;
//   - time: the parse and decode of a 4 MiB array, and the parse of an event
//     payload of numbers, which the reader converts from their text.
// "plain" reads the text into a JSON document, every item a JSON value, as
// the shell did before it kept byte arrays as bytes; "packed" reads it as the
// shell does now; "pieces" reads it as the shell reads a long call, in pieces
// of 4 MiB (the time figure only).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "shell/bridge/args.h"
#include "shell/bridge/json_text.h"

namespace {

using namespace orvek::shell;

class NoBackend : public AppBackend {
public:
    void emit(std::string_view, std::string_view) override {}
    bool request_exit(int) override { return false; }
    [[noreturn]] void cleanup_and_exit(int) override { std::abort(); }
};

std::string byte_array_text(std::size_t count)
{
    std::string text = R"({"bytes":[)";
    text.reserve(count * 4 + 32 + json_padding);
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            text += ',';
        text += std::to_string((i * 7) & 255);
    }
    text += "]}";
    return text;
}

enum class Reader { Plain, Packed, Pieces };

// Parses and decodes the argument; answers how many bytes it got.
std::size_t read_bytes(std::string& text, Reader reader)
{
    StateRegistry state;
    InvokeContext context{AppHandle(std::make_shared<NoBackend>()), state};
    const RequiredByteArray kind{"bytes", std::size_t(1) << 30};
    if (reader == Reader::Plain) {
        rapidjson::Document document;
        if (!parse_call_arguments(text, document))
            std::abort();
        InvokeArgs args;
        args.json = &document;
        auto bytes = kind.decode(Call{"image.from_bytes", args, context});
        return bytes ? bytes->size() : 0;
    }
    CallArguments arguments;
    std::size_t at = 0;
    const bool parsed = reader == Reader::Packed ? parse_call_arguments(text, arguments)
                                                 : parse_call_arguments(
                                                       [&](std::string& piece) {
                                                           if (at >= text.size())
                                                               return false;
                                                           piece.append(text, at, std::size_t(4) << 20);
                                                           at += std::size_t(4) << 20;
                                                           return true;
                                                       },
                                                       arguments);
    if (!parsed)
        std::abort();
    InvokeArgs args;
    args.json = &arguments.root();
    args.arguments = &arguments;
    auto bytes = kind.decode(Call{"image.from_bytes", args, context});
    return bytes ? bytes->size() : 0;
}

long status_kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

// The peak a reading adds over the text alone, in KiB, from a child process.
long peak_rise_kib(std::size_t count, Reader reader)
{
    int channel[2];
    if (pipe(channel) != 0)
        std::abort();
    const pid_t child = fork();
    if (child == 0) {
        std::string text = byte_array_text(count);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = status_kib("VmRSS");
        if (read_bytes(text, reader) != count)
            _exit(1);
        const long rise = status_kib("VmHWM") - before;
        if (write(channel[1], &rise, sizeof rise) != sizeof rise)
            _exit(1);
        _exit(0);
    }
    close(channel[1]);
    long rise = -1;
    if (read(channel[0], &rise, sizeof rise) != sizeof rise)
        rise = -1;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return rise;
}

void print_memory_figures()
{
    std::printf("memory for a byte-array argument (peak rise over the JSON text, a child process each)\n");
    for (const std::size_t mib : {16, 32}) {
        const std::size_t count = mib << 20;
        const double text_bytes = static_cast<double>(byte_array_text(count).size());
        for (const auto reader : {Reader::Plain, Reader::Packed}) {
            const long rise = peak_rise_kib(count, reader);
            std::printf("  %2zu MiB %-6s: +%6.0f MiB, %5.1f bytes a byte (the text: %.2f bytes a byte)\n", mib,
                        reader == Reader::Plain ? "plain" : "packed", static_cast<double>(rise) / 1024.0,
                        static_cast<double>(rise) * 1024.0 / static_cast<double>(count),
                        text_bytes / static_cast<double>(count));
        }
    }
    std::fflush(stdout);
}

void BM_ByteArray(benchmark::State& state, Reader reader)
{
    const std::size_t count = 4 << 20;
    const std::string source = byte_array_text(count);
    std::string text;
    text.reserve(source.size() + json_padding);
    for (auto _ : state) {
        text.assign(source);  // the reader parses in place
        benchmark::DoNotOptimize(read_bytes(text, reader));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK_CAPTURE(BM_ByteArray, plain, Reader::Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ByteArray, packed, Reader::Packed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ByteArray, pieces, Reader::Pieces)->Unit(benchmark::kMillisecond);

// 100,000 doubles of every magnitude, as JSON.stringify writes them: read
// exactly from their text as the shell does, and with RapidJSON's own
// conversion as it did before (which misses by an ULP now and then).
std::string numbers_text()
{
    std::mt19937_64 random(7);
    std::string source = R"({"payload":[)";
    for (int i = 0; i < 100000; ++i) {
        const double value =
            std::ldexp(std::uniform_real_distribution<double>(1, 2)(random), static_cast<int>(random() % 2000) - 1000);
        char buffer[32];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        source += (i ? "," : "") + std::string(buffer, end);
    }
    return source + "]}";
}

void BM_Numbers(benchmark::State& state, bool exact)
{
    const std::string source = numbers_text();
    std::string text;
    text.reserve(source.size() + json_padding);
    for (auto _ : state) {
        text.assign(source);
        if (exact) {
            CallArguments arguments;
            benchmark::DoNotOptimize(parse_call_arguments(text, arguments));
        } else {
            rapidjson::Document document;
            document.ParseInsitu<rapidjson::kParseIterativeFlag>(text.data());
            benchmark::DoNotOptimize(document.HasParseError());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK_CAPTURE(BM_Numbers, exact, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Numbers, rapidjson_conversion, false)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    print_memory_figures();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
