// How fast the update path handles bytes, next to the cheapest thing that
// could be done with them:
//   - the chunk decoder on a 1 MiB chunk, plain and broken into CRLF lines of
//     76 symbols, against memcpy of the same 1 MiB: as the program runs it
//     (the widest blocks this processor has), and with each kind of block;
//     apart, and interleaved with memcpy pass by pass (the VsMemcpy ones,
//     which print the decoder's share of memcpy's speed);
//   - the installer check on a 100 MiB file: reading it, hashing it with
//     BLAKE2b-512 as the prehashed signature form does, and the whole check
//     (prehashed and legacy);
//   - the check that install runs on a 100 MiB download streamed in through
//     the chunk command: with the hash kept as the chunks arrived, and with
//     the file read and hashed again, as when it was touched since;
//   - what keeping that hash costs a 1 MiB chunk: the hashing alone, and the
//     chunk command with and without release keys.
// The files live under TMPDIR (or /tmp) and are read from the page cache, so
// the reading figure is the fastest a check that reads could possibly be.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "commands/update/base64.h"
#include "commands/update/files.h"
#include "commands/update/rules.h"
#include "commands/update/session.h"
#include "commands/update/signature.h"
#include "shell/app_handle.h"

namespace {

using namespace orvek::commands;

constexpr std::size_t CHUNK_TEXT = 1 << 20;
constexpr std::size_t FILE_SIZE = 100u << 20;

std::string random_bytes(std::size_t size)
{
    std::mt19937_64 generator(42);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const auto word = generator();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

std::string base64(const std::string& bytes)
{
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

// 1 MiB of base64 text: 768 KiB of bytes encoded.
const std::string& plain_chunk()
{
    static const std::string text = base64(random_bytes(CHUNK_TEXT / 4 * 3));
    return text;
}

std::string with_line_breaks(const std::string& text)
{
    std::string broken;
    broken.reserve(text.size() + text.size() / 38);
    for (std::size_t i = 0; i < text.size(); i += 76) {
        broken.append(text, i, 76);
        broken += "\r\n";
    }
    return broken;
}

const std::string& crlf_chunk()
{
    static const std::string text = with_line_breaks(plain_chunk());
    return text;
}

// Bytes per second counts the base64 text, line breaks included.
void decode(benchmark::State& state, const std::string& text, std::optional<detail::Base64Blocks> blocks)
{
    if (blocks && !detail::base64_blocks_supported(*blocks)) {
        state.SkipWithError("this processor lacks the instructions");
        return;
    }
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(decoded_capacity(text.size()));
    for (auto _ : state) {
        auto decoded = blocks ? detail::decode_base64_lenient_with(text, buffer.get(), *blocks)
                              : decode_base64_lenient(text, buffer.get());
        benchmark::DoNotOptimize(decoded);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DecodeChunk(benchmark::State& state)
{
    decode(state, plain_chunk(), std::nullopt);
}
BENCHMARK(BM_DecodeChunk);

void BM_DecodeChunkCrlfLines(benchmark::State& state)
{
    decode(state, crlf_chunk(), std::nullopt);
}
BENCHMARK(BM_DecodeChunkCrlfLines);

using detail::Base64Blocks;
void decode_plain_with(benchmark::State& state, Base64Blocks blocks)
{
    decode(state, plain_chunk(), blocks);
}
void decode_crlf_with(benchmark::State& state, Base64Blocks blocks)
{
    decode(state, crlf_chunk(), blocks);
}
BENCHMARK_CAPTURE(decode_plain_with, Scalar, Base64Blocks::Scalar);
BENCHMARK_CAPTURE(decode_plain_with, Ssse3, Base64Blocks::Ssse3);
BENCHMARK_CAPTURE(decode_plain_with, Avx2, Base64Blocks::Avx2);
BENCHMARK_CAPTURE(decode_plain_with, Avx512Vbmi, Base64Blocks::Avx512Vbmi);
BENCHMARK_CAPTURE(decode_crlf_with, Scalar, Base64Blocks::Scalar);
BENCHMARK_CAPTURE(decode_crlf_with, Ssse3, Base64Blocks::Ssse3);
BENCHMARK_CAPTURE(decode_crlf_with, Avx2, Base64Blocks::Avx2);
BENCHMARK_CAPTURE(decode_crlf_with, Avx512Vbmi, Base64Blocks::Avx512Vbmi);

void BM_MemcpyChunk(benchmark::State& state)
{
    const std::string& text = plain_chunk();
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(text.size());
    for (auto _ : state) {
        std::memcpy(buffer.get(), text.data(), text.size());
        benchmark::DoNotOptimize(buffer.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemcpyChunk);

// The decoder and memcpy of the plain 1 MiB chunk in turn, each pass timed on
// its own, so that both meet the same state of the machine (its clock, the
// neighbours' load, the caches). of_memcpy is the decoder's speed over the
// text's bytes, line breaks included, as a share of memcpy's over the
// chunk's: the figure to compare across machines. best_of_memcpy is the
// same share between the fastest passes of each, which a busy machine's
// interruptions leave alone. Run it on one core, e.g.
//   taskset -c 2 bench_update_decoder --benchmark_filter=VsMemcpy
//     --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
// (one line).
void decode_against_memcpy(benchmark::State& state, const std::string& text, std::optional<Base64Blocks> blocks)
{
    if (blocks && !detail::base64_blocks_supported(*blocks)) {
        state.SkipWithError("this processor lacks the instructions");
        return;
    }
    const std::string& plain = plain_chunk();
    const auto copy = std::make_unique_for_overwrite<unsigned char[]>(plain.size());
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(decoded_capacity(text.size()));
    using Clock = std::chrono::steady_clock;
    Clock::duration copying{};
    Clock::duration decoding{};
    auto fastest_copy = Clock::duration::max();
    auto fastest_decode = Clock::duration::max();
    for (auto _ : state) {
        const auto start = Clock::now();
        std::memcpy(copy.get(), plain.data(), plain.size());
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
        const auto copied = Clock::now();
        auto decoded = blocks ? detail::decode_base64_lenient_with(text, buffer.get(), *blocks)
                              : decode_base64_lenient(text, buffer.get());
        benchmark::DoNotOptimize(decoded);
        benchmark::ClobberMemory();
        const auto done = Clock::now();
        copying += copied - start;
        decoding += done - copied;
        fastest_copy = std::min(fastest_copy, copied - start);
        fastest_decode = std::min(fastest_decode, done - copied);
    }
    const double copy_seconds = std::chrono::duration<double>(copying).count();
    const double decode_seconds = std::chrono::duration<double>(decoding).count();
    const auto iterations = static_cast<double>(state.iterations());
    const double copy_rate = iterations * static_cast<double>(plain.size()) / copy_seconds;
    const double decode_rate = iterations * static_cast<double>(text.size()) / decode_seconds;
    state.counters["of_memcpy"] = decode_rate / copy_rate;
    state.counters["best_of_memcpy"] = static_cast<double>(text.size()) / static_cast<double>(plain.size()) *
        std::chrono::duration<double>(fastest_copy).count() / std::chrono::duration<double>(fastest_decode).count();
    state.counters["decode_GBps"] = decode_rate / 1e9;
    state.counters["memcpy_GBps"] = copy_rate / 1e9;
}

void BM_DecodeChunkVsMemcpy(benchmark::State& state)
{
    decode_against_memcpy(state, plain_chunk(), std::nullopt);
}
BENCHMARK(BM_DecodeChunkVsMemcpy);

void BM_DecodeChunkCrlfLinesVsMemcpy(benchmark::State& state)
{
    decode_against_memcpy(state, crlf_chunk(), std::nullopt);
}
BENCHMARK(BM_DecodeChunkCrlfLinesVsMemcpy);

void plain_against_memcpy_with(benchmark::State& state, Base64Blocks blocks)
{
    decode_against_memcpy(state, plain_chunk(), blocks);
}
void crlf_against_memcpy_with(benchmark::State& state, Base64Blocks blocks)
{
    decode_against_memcpy(state, crlf_chunk(), blocks);
}
BENCHMARK_CAPTURE(plain_against_memcpy_with, Ssse3, Base64Blocks::Ssse3);
BENCHMARK_CAPTURE(plain_against_memcpy_with, Avx2, Base64Blocks::Avx2);
BENCHMARK_CAPTURE(plain_against_memcpy_with, Avx512Vbmi, Base64Blocks::Avx512Vbmi);
BENCHMARK_CAPTURE(crlf_against_memcpy_with, Ssse3, Base64Blocks::Ssse3);
BENCHMARK_CAPTURE(crlf_against_memcpy_with, Avx2, Base64Blocks::Avx2);
BENCHMARK_CAPTURE(crlf_against_memcpy_with, Avx512Vbmi, Base64Blocks::Avx512Vbmi);

// A 100 MiB file and minisign signatures of it in both forms, made here with
// libsodium so that the benchmark needs no outside program.
struct SignedFile {
    std::string path;
    std::string public_key;
    std::string prehashed_signature;
    std::string legacy_signature;

    SignedFile()
    {
        if (sodium_init() < 0) {
            std::abort();
        }
        const char* tmpdir = std::getenv("TMPDIR");
        path = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/orvek-bench-100MiB.bin";
        const std::string content = random_bytes(FILE_SIZE);
        FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr || std::fwrite(content.data(), 1, content.size(), out) != content.size()) {
            std::abort();
        }
        std::fclose(out);

        unsigned char pk[crypto_sign_PUBLICKEYBYTES];
        unsigned char sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        unsigned char key_id[8];
        randombytes_buf(key_id, sizeof key_id);
        std::string packed_key = "Ed" + std::string(reinterpret_cast<char*>(key_id), 8) +
            std::string(reinterpret_cast<char*>(pk), sizeof pk);
        public_key = base64(packed_key);

        unsigned char hash[64];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                           nullptr, 0);
        prehashed_signature = minisig("ED", hash, sizeof hash, key_id, sk);
        legacy_signature =
            minisig("Ed", reinterpret_cast<const unsigned char*>(content.data()), content.size(), key_id, sk);
    }
    ~SignedFile() { ::unlink(path.c_str()); }

    static std::string minisig(const char* form, const unsigned char* message, std::size_t size,
                               const unsigned char* key_id, const unsigned char* sk)
    {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, message, size, sk);
        const std::string comment = "benchmark";
        std::string global_message(reinterpret_cast<char*>(signature), sizeof signature);
        global_message += comment;
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                             global_message.size(), sk);
        const std::string packed = std::string(form) + std::string(reinterpret_cast<const char*>(key_id), 8) +
            std::string(reinterpret_cast<char*>(signature), sizeof signature);
        return "untrusted comment: benchmark\n" + base64(packed) + "\ntrusted comment: " + comment + "\n" +
            base64(std::string(reinterpret_cast<char*>(global), sizeof global)) + "\n";
    }
};

const SignedFile& signed_file()
{
    static const SignedFile file;
    return file;
}

template <typename Work>
void over_file(benchmark::State& state, Work work)
{
    const SignedFile& file = signed_file();
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        ::lseek(fd, 0, SEEK_SET);
        if (!work(fd, file)) {
            state.SkipWithError("the check failed");
            break;
        }
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
}

void BM_ReadFile100MiB(benchmark::State& state)
{
    const auto piece = std::make_unique_for_overwrite<unsigned char[]>(256 * 1024);
    over_file(state, [&](int fd, const SignedFile&) {
        for (;;) {
            auto got = read_some(fd, piece.get(), 256 * 1024);
            if (!got) {
                return false;
            }
            benchmark::DoNotOptimize(piece.get());
            if (*got == 0) {
                return true;
            }
        }
    });
}
BENCHMARK(BM_ReadFile100MiB)->Unit(benchmark::kMillisecond);

void BM_Blake2bFile100MiB(benchmark::State& state)
{
    over_file(state, [](int fd, const SignedFile&) { return blake2b_512_of(fd).ok(); });
}
BENCHMARK(BM_Blake2bFile100MiB)->Unit(benchmark::kMillisecond);

void BM_VerifyPrehashed100MiB(benchmark::State& state)
{
    over_file(state, [](int fd, const SignedFile& file) {
        return verify_minisign(fd, file.prehashed_signature, file.public_key).ok();
    });
}
BENCHMARK(BM_VerifyPrehashed100MiB)->Unit(benchmark::kMillisecond);

void BM_VerifyLegacy100MiB(benchmark::State& state)
{
    over_file(state, [](int fd, const SignedFile& file) {
        return verify_minisign(fd, file.legacy_signature, file.public_key).ok();
    });
}
BENCHMARK(BM_VerifyLegacy100MiB)->Unit(benchmark::kMillisecond);

// The chunk command's events go nowhere.
class SilentBackend : public orvek::shell::AppBackend {
public:
    void emit(std::string_view, std::string_view) override {}
    bool request_exit(int) override { return false; }
    [[noreturn]] void cleanup_and_exit(int code) override { std::exit(code); }
};

const orvek::shell::AppHandle& silent_app()
{
    static const orvek::shell::AppHandle app(std::make_shared<SilentBackend>());
    return app;
}

// A TMPDIR of our own, so that the download directory of a shell running
// on this machine is never touched; removed with everything in it at exit.
class ScratchTmpdir {
public:
    ScratchTmpdir()
    {
        const char* tmpdir = std::getenv("TMPDIR");
        m_path = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/orvek-bench-XXXXXX";
        if (::mkdtemp(m_path.data()) == nullptr) {
            std::abort();
        }
        ::setenv("TMPDIR", m_path.c_str(), 1);
    }
    ~ScratchTmpdir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchTmpdir(const ScratchTmpdir&) = delete;
    ScratchTmpdir& operator=(const ScratchTmpdir&) = delete;

private:
    std::string m_path;
};

void use_scratch_tmpdir()
{
    static const ScratchTmpdir directory;
}

// The signed 100 MiB file's bytes streamed in through the chunk command in
// 1 MiB chunks with release keys, and the session as install copies it.
struct StreamedDownload {
    UpdateSlot slot;
    DownloadSession session;

    StreamedDownload()
    {
        const SignedFile& file = signed_file();
        use_scratch_tmpdir();
        const std::string content = random_bytes(FILE_SIZE);
        if (!update_begin_with_keys(slot, "Setup.exe", content.size(), file.public_key).ok()) {
            std::abort();
        }
        for (std::size_t offset = 0; offset < content.size(); offset += 1 << 20) {
            if (!update_chunk(silent_app(), slot, base64(content.substr(offset, 1 << 20))).ok()) {
                std::abort();
            }
        }
        const std::lock_guard guard(slot.lock);
        session = *slot.session;
    }
};

const StreamedDownload& streamed_download()
{
    static const StreamedDownload download;
    return download;
}

void check_download(benchmark::State& state, const DownloadSession& session)
{
    const SignedFile& file = signed_file();
    const std::optional<std::string> signature = file.prehashed_signature;
    for (auto _ : state) {
        if (!check_download_signature(session, signature, file.public_key).ok()) {
            state.SkipWithError("the check failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
}

// The file is as the chunks left it: the hash kept while they arrived is used.
void BM_InstallCheckRunningHash100MiB(benchmark::State& state)
{
    check_download(state, streamed_download().session);
}
BENCHMARK(BM_InstallCheckRunningHash100MiB)->Unit(benchmark::kMicrosecond);

// The same download without a usable running hash: read and hashed again.
void BM_InstallCheckFullRead100MiB(benchmark::State& state)
{
    DownloadSession session = streamed_download().session;
    session.running_hash.reset();
    check_download(state, session);
}
BENCHMARK(BM_InstallCheckFullRead100MiB)->Unit(benchmark::kMillisecond);

// What each 1 MiB of download costs in hashing, in builds with release keys.
void BM_HashChunk1MiB(benchmark::State& state)
{
    const std::string bytes = random_bytes(1 << 20);
    Blake2b512 hash;
    for (auto _ : state) {
        hash.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(hash.digest());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_HashChunk1MiB)->Unit(benchmark::kMicrosecond);

// The whole chunk command on 1 MiB of bytes (1.33 MiB of base64), without
// release keys (0) and with them (1). The file is started afresh every 128
// chunks, outside the timing, so that it stays in the page cache.
void BM_ChunkCommand1MiB(benchmark::State& state)
{
    use_scratch_tmpdir();
    const std::string keys = state.range(0) != 0 ? signed_file().public_key : std::string();
    const std::string text = base64(random_bytes(1 << 20));
    UpdateSlot slot;
    std::int64_t chunks = 0;
    for (auto _ : state) {
        if (chunks++ % 128 == 0) {
            state.PauseTiming();
            const bool begun = update_begin_with_keys(slot, "chunks.exe", std::nullopt, keys).ok();
            state.ResumeTiming();
            if (!begun) {
                state.SkipWithError("begin failed");
                break;
            }
        }
        if (!update_chunk(silent_app(), slot, text).ok()) {
            state.SkipWithError("the chunk failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (1 << 20)));
}
BENCHMARK(BM_ChunkCommand1MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
