// The chunk decoder: the scalar steps, which know what every byte means,
// and the choice of the blocks that take the runs of clean symbols between
// them, one file for each instruction set (base64_ssse3.cpp, base64_avx2.cpp,
// base64_avx512.cpp).
#include "commands/update/base64.h"

#include <bit>
#include <cstring>

#include "commands/update/base64_blocks.h"

namespace orvek::commands {

namespace {

using base64::BlockDecoder;
using base64::decoder_tables;
using base64::end_marker;
using base64::not_a_symbol;
using base64::Progress;
using base64::skip_marker;

// The four symbols at `at` as one 24-bit group, with not_a_symbol set when
// any of them is not a symbol.
inline std::uint32_t group_at(const unsigned char* at)
{
    const auto& d = decoder_tables.shifted;
    return d[0][at[0]] | d[1][at[1]] | d[2][at[2]] | d[3][at[3]];
}

// Writes the 24-bit group `group` as three bytes, most significant first,
// with one four-byte store; the fourth byte lands in the buffer's spare room
// and is overwritten by the next group or left beyond the decoded length.
inline void store_group(unsigned char* out, std::uint32_t group)
{
    std::uint32_t bytes = group << 8;
    if constexpr (std::endian::native == std::endian::little) {
        bytes = __builtin_bswap32(bytes);
    }
    std::memcpy(out, &bytes, 4);
}

BlockDecoder block_decoder(detail::Base64Blocks blocks)
{
    switch (blocks) {
    case detail::Base64Blocks::Scalar:
        return nullptr;
#if defined(ORVEK_BASE64_X86)
    case detail::Base64Blocks::Ssse3:
        return base64::decode_blocks_ssse3;
    case detail::Base64Blocks::Avx2:
        return base64::decode_blocks_avx2;
    case detail::Base64Blocks::Avx512Vbmi:
        return base64::decode_blocks_avx512;
#else
    case detail::Base64Blocks::Ssse3:
    case detail::Base64Blocks::Avx2:
    case detail::Base64Blocks::Avx512Vbmi:
        break;
#endif
    }
    return nullptr;
}

std::optional<std::size_t> decode(std::string_view text, unsigned char* out, BlockDecoder blocks)
{
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t length = text.size();
    const auto& values = decoder_tables.symbol_value;

    std::size_t i = 0;
    std::size_t written = 0;
    std::uint32_t pending = 0;  // the bits not yet written, in the low `pending_bits`
    int pending_bits = 0;
    for (;;) {
        // Fast paths: whole groups of four symbols, while no bits are
        // pending; first in blocks, then by table for what is too short for
        // a block. Any byte that is not a symbol sends us to the general path
        // below, which knows what whitespace, '=' and bad bytes mean.
        if (pending_bits == 0) {
            bool stopped = false;
            if (blocks != nullptr) {
                const Progress progress = blocks(in + i, length - i, out + written);
                i += progress.read;
                written += progress.written;
                stopped = progress.stopped;
            }
            // The tables are only worth trying where the blocks did not
            // already find the byte they would stop at.
            if (!stopped) {
                while (length - i >= 8) {
                    const std::uint32_t a = group_at(in + i);
                    const std::uint32_t b = group_at(in + i + 4);
                    if ((a | b) & not_a_symbol) {
                        break;
                    }
                    store_group(out + written, a);
                    store_group(out + written + 3, b);
                    written += 6;
                    i += 8;
                }
                while (length - i >= 4) {
                    const std::uint32_t a = group_at(in + i);
                    if (a & not_a_symbol) {
                        break;
                    }
                    store_group(out + written, a);
                    written += 3;
                    i += 4;
                }
            }
        }
        if (i == length) {
            break;
        }
        const unsigned char value = values[in[i++]];
        if (value < 64) {
            pending = (pending << 6) | value;
            pending_bits += 6;
            if (pending_bits >= 8) {
                pending_bits -= 8;
                out[written++] = static_cast<unsigned char>(pending >> pending_bits);
                pending &= (1u << pending_bits) - 1;
            }
        } else if (value == skip_marker) {
            // The whole run of whitespace (a line break is two bytes) before
            // the fast paths are tried again.
            while (i < length && values[in[i]] == skip_marker) {
                ++i;
            }
        } else if (value == end_marker) {
            break;
        } else {
            return std::nullopt;
        }
    }
    return written;
}

BlockDecoder widest_block_decoder()
{
#if defined(ORVEK_BASE64_X86)
    if (detail::base64_blocks_supported(detail::Base64Blocks::Avx512Vbmi)) {
        return base64::decode_blocks_avx512;
    }
    if (__builtin_cpu_supports("avx2")) {
        return base64::decode_blocks_avx2;
    }
    if (__builtin_cpu_supports("ssse3")) {
        return base64::decode_blocks_ssse3;
    }
#endif
    return nullptr;
}

}  // namespace

std::optional<std::size_t> decode_base64_lenient(std::string_view text, unsigned char* out)
{
    static const BlockDecoder blocks = widest_block_decoder();
    return decode(text, out, blocks);
}

std::optional<std::vector<unsigned char>> decode_base64_lenient(std::string_view text)
{
    std::vector<unsigned char> bytes(decoded_capacity(text.size()));
    const auto decoded = decode_base64_lenient(text, bytes.data());
    if (!decoded) {
        return std::nullopt;
    }
    bytes.resize(*decoded);
    return bytes;
}

namespace detail {

bool base64_blocks_supported(Base64Blocks blocks)
{
    switch (blocks) {
    case Base64Blocks::Scalar:
        return true;
#if defined(ORVEK_BASE64_X86)
    case Base64Blocks::Ssse3:
        return __builtin_cpu_supports("ssse3");
    case Base64Blocks::Avx2:
        return __builtin_cpu_supports("avx2");
    case Base64Blocks::Avx512Vbmi:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
#else
    case Base64Blocks::Ssse3:
    case Base64Blocks::Avx2:
    case Base64Blocks::Avx512Vbmi:
        break;
#endif
    }
    return false;
}

std::optional<std::size_t> decode_base64_lenient_with(std::string_view text, unsigned char* out, Base64Blocks blocks)
{
    return decode(text, out, block_decoder(blocks));
}

}  // namespace detail

}  // namespace orvek::commands
