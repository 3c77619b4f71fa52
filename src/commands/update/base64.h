// The chunk decoder of the self-update: lenient standard base64, decoded a
// block of 16, 32 or 64 symbols at a time where the processor allows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvek::commands {

// The size of the one buffer a chunk of `length` bytes of base64 decodes
// into. It leaves at least one spare byte, which the decoder's fast path uses
// to store three decoded bytes with a single four-byte write.
constexpr std::size_t decoded_capacity(std::size_t length)
{
    return length / 4 * 3 + 3;
}

// Lenient standard base64: tab, line feed, carriage return and space are
// skipped, '=' ends the text (whatever follows), bits left over at the end are
// dropped, and any other byte outside the alphabet makes the whole text bad.
// `out` must hold decoded_capacity(text.size()) bytes. Returns how many bytes
// were decoded, or nothing for a bad text.
std::optional<std::size_t> decode_base64_lenient(std::string_view text, unsigned char* out);

// The same decoder with its own buffer, for callers that are not on a hot path.
std::optional<std::vector<unsigned char>> decode_base64_lenient(std::string_view text);

namespace detail {

// How runs of clean symbols are decoded: with the SSSE3 or AVX2 shuffle
// method, with AVX-512 VBMI's byte permutes, or by the table-driven scalar
// code alone. decode_base64_lenient
// takes the widest the processor has; the tests, the fuzzer and the
// benchmark choose.
enum class Base64Blocks : std::uint8_t { Scalar, Ssse3, Avx2, Avx512Vbmi };

bool base64_blocks_supported(Base64Blocks blocks);

// decode_base64_lenient with the given kind of blocks, which must be supported.
std::optional<std::size_t> decode_base64_lenient_with(std::string_view text, unsigned char* out, Base64Blocks blocks);

}  // namespace detail

}  // namespace orvek::commands
