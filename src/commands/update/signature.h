// Checking a downloaded installer against minisign signatures made with one
// of the release keys, with libsodium.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "base/result.h"

namespace orvek::commands {

// One minisign public key: the second line of a "minisign.pub" file, decoded.
struct MinisignKey {
    std::array<unsigned char, 8> key_id;
    std::array<unsigned char, 32> public_key;
};

// A key list is a text of minisign public keys (each the base64 line of a
// "minisign.pub" file, like "RWQ..."), separated by commas, whitespace or
// both. Tokens that are not a valid Ed25519 minisign key are left out of the
// parsed list, but they still count as configured: a build whose every key is
// mistyped refuses every installer instead of silently trusting them all.
std::vector<std::string_view> key_list_tokens(std::string_view keys);
std::vector<MinisignKey> parse_key_list(std::string_view keys);

// Whether `keys` asks for verification at all: it has at least one token.
bool keys_configured(std::string_view keys);

// The hash that prehashed signatures sign: BLAKE2b-512.
using Blake2b512Digest = std::array<unsigned char, 64>;

// BLAKE2b-512 fed a piece at a time, so that a download can be hashed as it
// arrives. A plain value: copying it copies the state of the hash.
class Blake2b512 {
public:
    Blake2b512();

    void update(const unsigned char* data, std::size_t size);
    // The digest of everything fed so far. It is taken from a copy of the
    // state, so feeding can go on afterwards.
    Blake2b512Digest digest() const;

private:
    crypto_generichash_state m_state;
};

// Checks the bytes read from `fd` (from its current offset to its end)
// against `signature_text`, the text of a ".minisig" file: the key id must be
// one of `keys`, the signature must hold over the file (the prehashed "ED"
// form over its BLAKE2b-512 hash, read in one streaming pass, or the legacy
// "Ed" form over the bytes themselves, which are held in memory for it), and
// the global signature must hold over the signature and its trusted comment.
// When `digest_of_file` is given, the caller vouches that it is the hash of
// those bytes, and a prehashed signature is checked against it without
// reading `fd`; a legacy signature reads `fd` all the same.
// Fails with "bad signature", or with the operating-system error text when
// reading fails.
Result<void> verify_minisign(int fd, std::string_view signature_text, std::string_view keys,
                             const std::optional<Blake2b512Digest>& digest_of_file = std::nullopt);

// The streaming hash of the prehashed form: BLAKE2b-512 of everything read
// from `fd`. Kept separate so its speed can be measured against plain reading.
Result<Blake2b512Digest> blake2b_512_of(int fd);

}  // namespace orvek::commands
