#include "commands/update/signature.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include <sodium.h>

#include "commands/update/files.h"

namespace orvek::commands {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Reads are done in pieces this big: large enough that system calls cost
// nothing next to hashing, small enough to stay in the cache.
constexpr std::size_t read_piece = 256 * 1024;

Error bad_signature()
{
    return make_error("bad signature");
}

bool is_separator(char c)
{
    return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Strict standard base64 of exactly `size` bytes, padding included, nothing
// before or after.
template <std::size_t size>
std::optional<std::array<unsigned char, size>> decode_exact(std::string_view text)
{
    std::array<unsigned char, size> bytes{};
    std::size_t length = 0;
    const char* end = nullptr;
    if (::sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                            sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != size || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return bytes;
}

// The parts of a ".minisig" file, decoded.
struct SignatureFile {
    bool prehashed = false;
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

std::optional<SignatureFile> parse_signature_file(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < 5) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    // Four lines, and nothing after them but empty lines.
    while (lines.size() > 4 && lines.back().empty()) {
        lines.pop_back();
    }
    if (lines.size() != 4 || text.find_first_not_of("\r\n") != std::string_view::npos ||
        !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
        return std::nullopt;
    }
    const auto packed = decode_exact<2 + 8 + crypto_sign_BYTES>(lines[1]);
    const auto global = decode_exact<crypto_sign_BYTES>(lines[3]);
    if (!packed || !global) {
        return std::nullopt;
    }
    SignatureFile file;
    if ((*packed)[0] == 'E' && (*packed)[1] == 'D') {
        file.prehashed = true;
    } else if (!((*packed)[0] == 'E' && (*packed)[1] == 'd')) {
        return std::nullopt;
    }
    std::copy_n(packed->begin() + 2, 8, file.key_id.begin());
    std::copy_n(packed->begin() + 10, crypto_sign_BYTES, file.signature.begin());
    file.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    file.global_signature = *global;
    return file;
}

bool verify(const std::array<unsigned char, crypto_sign_BYTES>& signature, const unsigned char* message,
            std::size_t size, const MinisignKey& key)
{
    return ::crypto_sign_verify_detached(signature.data(), message, size, key.public_key.data()) == 0;
}

// Tells the kernel that the file is read once from start to end, so that it
// reads ahead further and the hashing overlaps with the disk.
void expect_sequential_read(int fd)
{
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

Result<std::vector<unsigned char>> read_to_end(int fd)
{
    expect_sequential_read(fd);
    std::vector<unsigned char> bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        // One more than the size, so the end is seen without growing.
        bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
    }
    for (;;) {
        const std::size_t used = bytes.size();
        const std::size_t room = std::max(bytes.capacity() - used, read_piece);
        bytes.resize(used + room);
        auto got = read_some(fd, bytes.data() + used, room);
        if (!got) {
            return std::move(got).take_error();
        }
        bytes.resize(used + *got);
        if (*got == 0) {
            return bytes;
        }
    }
}

}  // namespace

std::vector<std::string_view> key_list_tokens(std::string_view keys)
{
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < keys.size()) {
        while (i < keys.size() && is_separator(keys[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < keys.size() && !is_separator(keys[i])) {
            ++i;
        }
        if (i > start) {
            tokens.push_back(keys.substr(start, i - start));
        }
    }
    return tokens;
}

std::vector<MinisignKey> parse_key_list(std::string_view keys)
{
    std::vector<MinisignKey> parsed;
    for (const auto token : key_list_tokens(keys)) {
        const auto packed = decode_exact<2 + 8 + crypto_sign_PUBLICKEYBYTES>(token);
        if (!packed || (*packed)[0] != 'E' || (*packed)[1] != 'd') {
            continue;
        }
        MinisignKey key{};
        std::copy_n(packed->begin() + 2, 8, key.key_id.begin());
        std::copy_n(packed->begin() + 10, crypto_sign_PUBLICKEYBYTES, key.public_key.begin());
        parsed.push_back(key);
    }
    return parsed;
}

bool keys_configured(std::string_view keys)
{
    return !key_list_tokens(keys).empty();
}

Blake2b512::Blake2b512()
{
    // sodium_init picks the fastest compression function this processor
    // supports; without it the hash is right, only slower, so its answer
    // changes nothing here.
    [[maybe_unused]] const int initialised = ::sodium_init();
    ::crypto_generichash_init(&m_state, nullptr, 0, sizeof(Blake2b512Digest));
}

void Blake2b512::update(const unsigned char* data, std::size_t size)
{
    ::crypto_generichash_update(&m_state, data, size);
}

Blake2b512Digest Blake2b512::digest() const
{
    crypto_generichash_state copy = m_state;
    Blake2b512Digest digest{};
    ::crypto_generichash_final(&copy, digest.data(), digest.size());
    return digest;
}

Result<Blake2b512Digest> blake2b_512_of(int fd)
{
    expect_sequential_read(fd);
    Blake2b512 hash;
    const auto piece = std::make_unique_for_overwrite<unsigned char[]>(read_piece);
    for (;;) {
        auto got = read_some(fd, piece.get(), read_piece);
        if (!got) {
            return std::move(got).take_error();
        }
        if (*got == 0) {
            return hash.digest();
        }
        hash.update(piece.get(), *got);
    }
}

Result<void> verify_minisign(int fd, std::string_view signature_text, std::string_view keys,
                             const std::optional<Blake2b512Digest>& digest_of_file)
{
    if (::sodium_init() < 0) {
        return bad_signature();
    }
    const auto file = parse_signature_file(signature_text);
    if (!file) {
        return bad_signature();
    }
    const auto parsed_keys = parse_key_list(keys);
    const auto key = std::find_if(parsed_keys.begin(), parsed_keys.end(),
                                  [&](const MinisignKey& candidate) { return candidate.key_id == file->key_id; });
    if (key == parsed_keys.end()) {
        return bad_signature();
    }

    // The global signature covers the file's signature and the trusted
    // comment, so that neither can be swapped for another one. It is cheap,
    // so it is checked before the file is read.
    std::vector<unsigned char> signed_comment(file->signature.begin(), file->signature.end());
    signed_comment.insert(signed_comment.end(), file->trusted_comment.begin(), file->trusted_comment.end());
    if (!verify(file->global_signature, signed_comment.data(), signed_comment.size(), *key)) {
        return bad_signature();
    }

    if (file->prehashed) {
        auto hash = digest_of_file ? Result<Blake2b512Digest>(*digest_of_file) : blake2b_512_of(fd);
        if (!hash) {
            return std::move(hash).take_error();
        }
        if (!verify(file->signature, hash->data(), hash->size(), *key)) {
            return bad_signature();
        }
        return {};
    }
    // The legacy form signs the message itself, and Ed25519 needs all of it
    // at once.
    auto bytes = read_to_end(fd);
    if (!bytes) {
        return std::move(bytes).take_error();
    }
    if (!verify(file->signature, bytes->data(), bytes->size(), *key)) {
        return bad_signature();
    }
    return {};
}

}  // namespace orvek::commands
