// How fast the update path handles bytes, next to the cheapest thing that
// could be done with them:
//   - the chunk decoder on a 1 MiB chunk, plain and broken into CRLF lines of
//     76 symbols, against memcpy of the same 1 MiB;
//   - the installer check on a 100 MiB file: reading it, hashing it with
//     BLAKE2b-512 as the prehashed signature form does, and the whole check
//     (prehashed and legacy).
// The file lives under TMPDIR (or /tmp) and is read from the page cache, so
// the reading figure is the fastest a check could possibly be.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "commands/signature.h"
#include "commands/update_io.h"
#include "commands/update_rules.h"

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

void decode(benchmark::State& state, const std::string& text)
{
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(decoded_capacity(text.size()));
    for (auto _ : state) {
        auto decoded = decode_base64_lenient(text, buffer.get());
        benchmark::DoNotOptimize(decoded);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DecodeChunk(benchmark::State& state) { decode(state, plain_chunk()); }
BENCHMARK(BM_DecodeChunk);

void BM_DecodeChunkCrlfLines(benchmark::State& state)
{
    static const std::string text = with_line_breaks(plain_chunk());
    decode(state, text);
}
BENCHMARK(BM_DecodeChunkCrlfLines);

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
        legacy_signature = minisig("Ed", reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                                   key_id, sk);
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

}  // namespace

BENCHMARK_MAIN();
