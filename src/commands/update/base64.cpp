#include "commands/update/base64.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVEK_BASE64_X86 1
#endif

namespace orvek::commands {

namespace {

// Decoder tables. `symbol_value` maps a byte to its 6-bit value, or to one of
// the markers below. The four `shifted` tables hold the same values already
// moved to their place in a 24-bit group, with bit 31 set for every byte that
// is not a symbol, so that one OR of four look-ups both assembles a group and
// tells whether all four bytes were symbols.
constexpr unsigned char SKIP = 0x40;  // whitespace
constexpr unsigned char END = 0x41;  // '='
constexpr unsigned char BAD = 0x42;
constexpr std::uint32_t NOT_A_SYMBOL = 0x80000000u;

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct DecoderTables {
    std::array<unsigned char, 256> symbol_value{};
    std::array<std::array<std::uint32_t, 256>, 4> shifted{};
};

constexpr DecoderTables make_decoder_tables()
{
    DecoderTables tables;
    for (auto& value : tables.symbol_value) {
        value = BAD;
    }
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        tables.symbol_value[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    }
    for (const char c : {'\t', '\n', '\r', ' '}) {
        tables.symbol_value[static_cast<unsigned char>(c)] = SKIP;
    }
    tables.symbol_value['='] = END;
    for (int position = 0; position < 4; ++position) {
        for (int byte = 0; byte < 256; ++byte) {
            const unsigned char value = tables.symbol_value[static_cast<std::size_t>(byte)];
            tables.shifted[static_cast<std::size_t>(position)][static_cast<std::size_t>(byte)] =
                value < 64 ? static_cast<std::uint32_t>(value) << (18 - 6 * position) : NOT_A_SYMBOL;
        }
    }
    return tables;
}

constexpr DecoderTables decoder_tables = make_decoder_tables();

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

// What a run of blocks did: the bytes of text it took (a multiple of four
// symbols, and whitespace), the bytes it wrote, and whether it stopped at a
// byte that the general steps must see (as opposed to running out of blocks).
struct Progress {
    std::size_t read = 0;
    std::size_t written = 0;
    bool stopped = false;
};

// Decodes blocks of symbols from the start of `in`, with no bits pending. In
// a block that holds a byte that is not a symbol, the groups of four before
// that byte are kept; when the byte begins a run of whitespace right after a
// whole group (a line break, mostly), the run is skipped and the blocks go on.
// Anything else stops them.
using BlockDecoder = Progress (*)(const unsigned char* in, std::size_t length, unsigned char* out);

#if defined(ORVEK_BASE64_X86)

// For a block that stopped at its byte `stop`, once the whole groups before
// that byte are taken: skips the run of whitespace there, if the groups end
// at it, and tells whether the blocks may go on.
inline bool skip_whitespace_after_groups(const unsigned char* in, std::size_t length, unsigned stop, Progress& progress)
{
    const auto& values = decoder_tables.symbol_value;
    if (stop % 4 != 0 || values[in[progress.read]] != SKIP) {
        progress.stopped = true;
        return false;
    }
    do {
        ++progress.read;
    } while (progress.read < length && values[in[progress.read]] == SKIP);
    return true;
}

// The shuffle method (W. Muła and D. Lemire, "Faster Base64 Encoding and
// Decoding Using AVX2 Instructions", 2018) tells symbols from other bytes
// with two table look-ups by nibble: a byte is a symbol when bit h of
// mask[l] is set, with h and l its high and low nibble (bytes of 0x80 and up
// are none). A third look-up, by high nibble, gives what turns a symbol
// into its value; '/' shares its high nibble with '+' and is moved to an
// entry of its own by adding -1 to the index.
struct ShuffleTables {
    std::array<unsigned char, 16> mask{};
    std::array<unsigned char, 16> bit{};
    std::array<signed char, 16> roll{};
};

constexpr ShuffleTables make_shuffle_tables()
{
    ShuffleTables tables;
    for (const char c : alphabet) {
        const auto byte = static_cast<unsigned char>(c);
        tables.mask[byte & 0x0F] = static_cast<unsigned char>(tables.mask[byte & 0x0F] | (1u << (byte >> 4)));
    }
    for (unsigned h = 0; h < 8; ++h) {
        tables.bit[h] = static_cast<unsigned char>(1u << h);
    }
    // Value minus byte, for '/' (index 1), '+', digits, 'A'-'Z' and 'a'-'z'.
    constexpr std::array<signed char, 8> roll = {0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a'};
    for (std::size_t i = 0; i < roll.size(); ++i) {
        tables.roll[i] = roll[i];
    }
    return tables;
}

constexpr ShuffleTables shuffle_tables = make_shuffle_tables();

template <typename Table>
[[gnu::target("ssse3")]] __m128i load_table(const Table& table)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data()));
}

[[gnu::target("ssse3")]] Progress decode_blocks_ssse3(const unsigned char* in, std::size_t length, unsigned char* out)
{
    const __m128i mask_table = load_table(shuffle_tables.mask);
    const __m128i bit_table = load_table(shuffle_tables.bit);
    const __m128i roll_table = load_table(shuffle_tables.roll);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i slash = _mm_set1_epi8('/');
    // Four 6-bit values a, b, c, d of a 32-bit lane become (a << 6 | b) and
    // (c << 6 | d), then the 24-bit group, whose bytes are then put in order.
    const __m128i merge_pairs = _mm_set1_epi32(0x01400140);
    const __m128i merge_halves = _mm_set1_epi32(0x00011000);
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);

    // Each block stores sixteen bytes, of which twelve are decoded; a block
    // that begins 20 bytes or more before the text's end leaves room for that
    // in a buffer of decoded_capacity.
    Progress progress;
    while (length - progress.read >= 20) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + progress.read));
        const __m128i high = _mm_and_si128(_mm_srli_epi32(block, 4), nibble);
        // The mask look-up takes the byte itself as its index: pshufb uses its
        // low nibble, and gives 0 for a byte of 0x80 or more, which is no symbol.
        const __m128i symbol = _mm_and_si128(_mm_shuffle_epi8(mask_table, block), _mm_shuffle_epi8(bit_table, high));
        const auto others = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(symbol, _mm_setzero_si128())));
        const __m128i roll = _mm_shuffle_epi8(roll_table, _mm_add_epi8(_mm_cmpeq_epi8(block, slash), high));
        const __m128i values = _mm_add_epi8(block, roll);
        const __m128i bytes =
            _mm_shuffle_epi8(_mm_madd_epi16(_mm_maddubs_epi16(values, merge_pairs), merge_halves), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + progress.written), bytes);
        if (others == 0) {
            progress.read += 16;
            progress.written += 12;
            continue;
        }
        const auto stop = static_cast<unsigned>(__builtin_ctz(others));
        progress.read += stop / 4 * 4;
        progress.written += stop / 4 * 3;
        if (!skip_whitespace_after_groups(in, length, stop, progress)) {
            break;
        }
    }
    return progress;
}

// The 24 bytes of a clean block of 32 symbols, in its two 128-bit lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i avx2_block_bytes(__m256i block, __m256i high,
                                                                            __m256i roll_table, __m256i slash,
                                                                            __m256i merge_pairs, __m256i merge_halves,
                                                                            __m256i order)
{
    const __m256i roll = _mm256_shuffle_epi8(roll_table, _mm256_add_epi8(_mm256_cmpeq_epi8(block, slash), high));
    const __m256i values = _mm256_add_epi8(block, roll);
    return _mm256_shuffle_epi8(_mm256_madd_epi16(_mm256_maddubs_epi16(values, merge_pairs), merge_halves), order);
}

// Each lane's twelve bytes, stored as sixteen, the second lane's after the
// first's: 28 bytes written, of which the last four are overwritten later or
// lie beyond the decoded length.
[[gnu::target("avx2"), gnu::always_inline]] inline void avx2_store(unsigned char* out, __m256i bytes)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(bytes, 1));
}

[[gnu::target("avx2")]] Progress decode_blocks_avx2(const unsigned char* in, std::size_t length, unsigned char* out)
{
    const __m256i mask_table = _mm256_broadcastsi128_si256(load_table(shuffle_tables.mask));
    const __m256i bit_table = _mm256_broadcastsi128_si256(load_table(shuffle_tables.bit));
    const __m256i roll_table = _mm256_broadcastsi128_si256(load_table(shuffle_tables.roll));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i slash = _mm256_set1_epi8('/');
    const __m256i merge_pairs = _mm256_set1_epi32(0x01400140);
    const __m256i merge_halves = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    // A block's store writes 28 bytes (see avx2_store): one that begins 36
    // bytes or more before the text's end, or a pair 68 bytes or more before
    // it, leaves room for that in a buffer of decoded_capacity.
    Progress progress;
    // Two blocks at a time while both are clean, with one test for the two.
    // From the first pair that is not (a text with line breaks, say), single
    // blocks take the rest.
    while (length - progress.read >= 68) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + progress.read));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + progress.read + 32));
        const __m256i first_high = _mm256_and_si256(_mm256_srli_epi32(first, 4), nibble);
        const __m256i second_high = _mm256_and_si256(_mm256_srli_epi32(second, 4), nibble);
        const __m256i symbols = _mm256_min_epu8(
            _mm256_and_si256(_mm256_shuffle_epi8(mask_table, first), _mm256_shuffle_epi8(bit_table, first_high)),
            _mm256_and_si256(_mm256_shuffle_epi8(mask_table, second), _mm256_shuffle_epi8(bit_table, second_high)));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(symbols, _mm256_setzero_si256())) != 0) {
            break;
        }
        avx2_store(out + progress.written,
                   avx2_block_bytes(first, first_high, roll_table, slash, merge_pairs, merge_halves, order));
        avx2_store(out + progress.written + 24,
                   avx2_block_bytes(second, second_high, roll_table, slash, merge_pairs, merge_halves, order));
        progress.read += 64;
        progress.written += 48;
    }
    // A text broken into lines of one length stops at the same place of a
    // block, at the same line break, every line. The last such stop is kept:
    // a block that stops like it moves on by the same amount, which is known
    // before the block's bytes are, so that the next block's load need not
    // wait for this block's masks (a mismatch takes the general steps).
    unsigned last_stop = 32;  // none yet
    std::uint32_t last_breaks = 0;
    std::uint32_t last_breaks_mask = 0;
    std::size_t last_read = 0;
    std::size_t last_written = 0;
    while (length - progress.read >= 36) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + progress.read));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(block, 4), nibble);
        const __m256i symbol =
            _mm256_and_si256(_mm256_shuffle_epi8(mask_table, block), _mm256_shuffle_epi8(bit_table, high));
        const auto others =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(symbol, _mm256_setzero_si256())));
        avx2_store(out + progress.written,
                   avx2_block_bytes(block, high, roll_table, slash, merge_pairs, merge_halves, order));
        if (others == 0) {
            progress.read += 32;
            progress.written += 24;
            continue;
        }
        const auto stop = static_cast<unsigned>(__builtin_ctz(others));
        const __m256i whitespace = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(block, _mm256_set1_epi8('\r')),
                                                                   _mm256_cmpeq_epi8(block, _mm256_set1_epi8('\n'))),
                                                   _mm256_or_si256(_mm256_cmpeq_epi8(block, _mm256_set1_epi8(' ')),
                                                                   _mm256_cmpeq_epi8(block, _mm256_set1_epi8('\t'))));
        const auto whitespace_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(whitespace));
        if (stop == last_stop && (whitespace_bits & last_breaks_mask) == last_breaks) {
            progress.read += last_read;
            progress.written += last_written;
            continue;
        }
        progress.read += stop / 4 * 4;
        progress.written += stop / 4 * 3;
        const std::size_t before = progress.read;
        if (!skip_whitespace_after_groups(in, length, stop, progress)) {
            break;
        }
        // A run of whitespace that ends inside the block, at a byte that is
        // not whitespace, is one to expect again.
        const std::size_t run = progress.read - before;
        if (stop + run < 32) {
            last_stop = stop;
            last_breaks = static_cast<std::uint32_t>(((std::uint64_t{1} << run) - 1) << stop);
            last_breaks_mask = static_cast<std::uint32_t>(((std::uint64_t{1} << (run + 1)) - 1) << stop);
            last_read = progress.read - before + stop / 4 * 4;
            last_written = stop / 4 * 3;
        }
    }
    // What is left is shorter than a block of 32; the SSSE3 blocks may take
    // some of it.
    if (!progress.stopped) {
        const Progress rest = decode_blocks_ssse3(in + progress.read, length - progress.read, out + progress.written);
        progress.read += rest.read;
        progress.written += rest.written;
        progress.stopped = rest.stopped;
    }
    return progress;
}

#endif

BlockDecoder block_decoder(detail::Base64Blocks blocks)
{
    switch (blocks) {
    case detail::Base64Blocks::Scalar:
        return nullptr;
#if defined(ORVEK_BASE64_X86)
    case detail::Base64Blocks::Ssse3:
        return decode_blocks_ssse3;
    case detail::Base64Blocks::Avx2:
        return decode_blocks_avx2;
#else
    case detail::Base64Blocks::Ssse3:
    case detail::Base64Blocks::Avx2:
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
    const auto& d0 = decoder_tables.shifted[0];
    const auto& d1 = decoder_tables.shifted[1];
    const auto& d2 = decoder_tables.shifted[2];
    const auto& d3 = decoder_tables.shifted[3];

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
                    const std::uint32_t a = d0[in[i]] | d1[in[i + 1]] | d2[in[i + 2]] | d3[in[i + 3]];
                    const std::uint32_t b = d0[in[i + 4]] | d1[in[i + 5]] | d2[in[i + 6]] | d3[in[i + 7]];
                    if ((a | b) & NOT_A_SYMBOL) {
                        break;
                    }
                    store_group(out + written, a);
                    store_group(out + written + 3, b);
                    written += 6;
                    i += 8;
                }
                while (length - i >= 4) {
                    const std::uint32_t a = d0[in[i]] | d1[in[i + 1]] | d2[in[i + 2]] | d3[in[i + 3]];
                    if (a & NOT_A_SYMBOL) {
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
        } else if (value == SKIP) {
            // The whole run of whitespace (a line break is two bytes) before
            // the fast paths are tried again.
            while (i < length && values[in[i]] == SKIP) {
                ++i;
            }
        } else if (value == END) {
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
    if (__builtin_cpu_supports("avx2")) {
        return decode_blocks_avx2;
    }
    if (__builtin_cpu_supports("ssse3")) {
        return decode_blocks_ssse3;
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
#else
    case Base64Blocks::Ssse3:
    case Base64Blocks::Avx2:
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
