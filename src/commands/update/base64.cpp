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
constexpr unsigned char skip_marker = 0x40;  // whitespace
constexpr unsigned char end_marker = 0x41;  // '='
constexpr unsigned char bad_marker = 0x42;
constexpr std::uint32_t not_a_symbol = 0x80000000u;

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct DecoderTables {
    std::array<unsigned char, 256> symbol_value{};
    std::array<std::array<std::uint32_t, 256>, 4> shifted{};
};

constexpr DecoderTables make_decoder_tables()
{
    DecoderTables tables;
    for (auto& value : tables.symbol_value) {
        value = bad_marker;
    }
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        tables.symbol_value[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    }
    for (const char c : {'\t', '\n', '\r', ' '}) {
        tables.symbol_value[static_cast<unsigned char>(c)] = skip_marker;
    }
    tables.symbol_value['='] = end_marker;
    for (int position = 0; position < 4; ++position) {
        for (int byte = 0; byte < 256; ++byte) {
            const unsigned char value = tables.symbol_value[static_cast<std::size_t>(byte)];
            tables.shifted[static_cast<std::size_t>(position)][static_cast<std::size_t>(byte)] =
                value < 64 ? static_cast<std::uint32_t>(value) << (18 - 6 * position) : not_a_symbol;
        }
    }
    return tables;
}

constexpr DecoderTables decoder_tables = make_decoder_tables();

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
    if (stop % 4 != 0 || values[in[progress.read]] != skip_marker) {
        progress.stopped = true;
        return false;
    }
    do {
        ++progress.read;
    } while (progress.read < length && values[in[progress.read]] == skip_marker);
    return true;
}

// Text sent in lines (76 symbols and CRLF, mostly) has the same line length
// and the same break all through. Once the blocks have seen one such line,
// they take whole lines: blocks at 0, W, 2W and so on, the last one moved back
// to end with the line's last symbol, all tested at once, and the break
// compared as one word. A line that does not fit the layout (a longer one, a
// different break, whitespace where a symbol was expected) is left to the
// single blocks, which learn the layout again from the next break.
struct LineLayout {
    std::size_t symbols = 0;  // a multiple of four, at least 16; 0 while none is known
    std::size_t width = 0;  // of the break, at most four bytes
    std::uint32_t break_bytes = 0;
    std::uint32_t break_mask = 0;
};

// Learns the layout from a line of symbols [line_start, line_end) followed by
// the whitespace [line_end, next); a line shorter than `block` symbols, or a
// break longer than a word, is no layout.
inline void learn_line(LineLayout& layout, const unsigned char* in, std::size_t line_start, std::size_t line_end,
                       std::size_t next, std::size_t block)
{
    const std::size_t symbols = line_end - line_start;
    const std::size_t width = next - line_end;
    if (symbols < block || symbols % 4 != 0 || width > 4) {
        layout.symbols = 0;
        return;
    }
    layout.symbols = symbols;
    layout.width = width;
    layout.break_bytes = 0;
    std::memcpy(&layout.break_bytes, in + line_end, width);
    layout.break_mask = 0;
    std::memset(&layout.break_mask, 0xFF, width);
}

// Whether the layout's break begins at `at`, which has four bytes to read.
inline bool break_at(const LineLayout& layout, const unsigned char* at)
{
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, at, 4);
    return (bytes & layout.break_mask) == layout.break_bytes;
}

// The shuffle method (W. Muła and D. Lemire, "Faster Base64 Encoding and
// Decoding Using AVX2 Instructions", 2018) turns symbols into their 6-bit
// values with table look-ups by nibble (pshufb) and packs each four values
// into three bytes with two multiply-adds and a shuffle. Here one chain of
// three look-ups both translates a byte and tells whether it is a symbol:
// for a byte b with low nibble l and high nibble h,
//
//     value = b + roll[low[l] ^ high[h]]   (mod 256)
//
// is the symbol's value for each of the 64 symbols and 64 or more for every
// other byte, so a block is clean when no value has bit 6 or 7 set. The
// look-ups are pshufb's, which give 0 for an index of 0x80 or more: the one
// by the byte itself gives 0 for the bytes from 0x80 up, their high entries
// of 0x80 then make the roll 0, and they stay at 0x80 and up. The tables are
// one solution of those 256 conditions, found with a solver by
// tools/base64-hash-tables.py (any other it finds serves as well); the
// static_assert below checks every byte. (A test of its own beside the
// translation, the usual way, takes as many look-ups and three more steps a
// block.)
struct HashTables {
    std::array<unsigned char, 16> low;
    std::array<unsigned char, 16> high;
    std::array<unsigned char, 16> roll;
};

constexpr unsigned char roll_digit = 52 - '0';
constexpr unsigned char roll_upper = static_cast<unsigned char>(0 - 'A');
constexpr unsigned char roll_lower = static_cast<unsigned char>(26 - 'a');
constexpr unsigned char roll_plus = 62 - '+';
constexpr unsigned char roll_slash = 63 - '/';
constexpr unsigned char roll_other = 0x80;  // any byte below 0x80 lands at 0x80 and up

constexpr HashTables hash_tables = {
    {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 14, 9, 15, 15, 9, 8},
    {1, 1, 10, 0, 1, 15, 4, 10, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
    {roll_digit, roll_upper, roll_slash, roll_plus, roll_lower, roll_other, roll_digit, roll_other, roll_upper,
     roll_upper, roll_lower, roll_lower, roll_lower, roll_lower, roll_upper, roll_upper},
};

constexpr unsigned char shuffle_byte(const std::array<unsigned char, 16>& table, unsigned char index)
{
    return (index & 0x80) != 0 ? 0 : table[index & 0x0F];
}

constexpr unsigned char hashed_value(unsigned char byte)
{
    const auto index = static_cast<unsigned char>(
        shuffle_byte(hash_tables.low, byte) ^ shuffle_byte(hash_tables.high, static_cast<unsigned char>(byte >> 4)));
    return static_cast<unsigned char>(byte + shuffle_byte(hash_tables.roll, index));
}

constexpr bool hash_tables_hold()
{
    for (int byte = 0; byte < 256; ++byte) {
        const unsigned char value = decoder_tables.symbol_value[static_cast<std::size_t>(byte)];
        const unsigned char hashed = hashed_value(static_cast<unsigned char>(byte));
        if (value < 64 ? hashed != value : hashed < 64) {
            return false;
        }
    }
    return true;
}

static_assert(hash_tables_hold(), "the look-up tables must give each symbol's value and 64 or more for other bytes");

template <typename Table>
[[gnu::target("ssse3")]] __m128i load_table(const Table& table)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data()));
}

// Four 6-bit values a, b, c, d of a 32-bit lane become (a << 6 | b) and
// (c << 6 | d), then the 24-bit group, whose bytes are then put in order.
constexpr std::int32_t merge_pairs = 0x01400140;
constexpr std::int32_t merge_halves = 0x00011000;

struct Ssse3Constants {
    __m128i low_table;
    __m128i high_table;
    __m128i roll_table;
    __m128i nibble;
    __m128i merge_pairs;
    __m128i merge_halves;
    __m128i order;
};

[[gnu::target("ssse3"), gnu::always_inline]] inline Ssse3Constants ssse3_constants()
{
    return {load_table(hash_tables.low),
            load_table(hash_tables.high),
            load_table(hash_tables.roll),
            _mm_set1_epi8(0x0F),
            _mm_set1_epi32(merge_pairs),
            _mm_set1_epi32(merge_halves),
            _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)};
}

// The values of the sixteen bytes at `in`, as the look-ups above give them.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i ssse3_values(const Ssse3Constants& c,
                                                                         const unsigned char* in)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(bytes, 4), c.nibble);
    const __m128i index = _mm_xor_si128(_mm_shuffle_epi8(c.low_table, bytes), _mm_shuffle_epi8(c.high_table, high));
    return _mm_add_epi8(bytes, _mm_shuffle_epi8(c.roll_table, index));
}

// The bytes that are not symbols (values of 64 and more), one bit each. The
// values of several blocks may be tested at once by OR-ing them.
[[gnu::target("ssse3"), gnu::always_inline]] inline unsigned ssse3_others(__m128i values)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_adds_epu8(values, _mm_set1_epi8(64))));
}

// Packs the block's values as if all were symbols and stores its twelve
// bytes as sixteen; the last four are overwritten later or lie beyond the
// decoded length.
[[gnu::target("ssse3"), gnu::always_inline]] inline void ssse3_decode(const Ssse3Constants& c, __m128i values,
                                                                      unsigned char* out)
{
    const __m128i bytes =
        _mm_shuffle_epi8(_mm_madd_epi16(_mm_maddubs_epi16(values, c.merge_pairs), c.merge_halves), c.order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
}

// Whole lines of the layout, while they fit it and end 4 bytes or more
// before the text's end: blocks at 0, 16, 32 and so on, the last one moved
// back to end with the line's last symbol.
[[gnu::target("ssse3"), gnu::always_inline]] inline void ssse3_lines(const Ssse3Constants& c, const LineLayout& layout,
                                                                     const unsigned char* in, std::size_t length,
                                                                     unsigned char* out, Progress& progress)
{
    const std::size_t symbols = layout.symbols;
    const std::size_t last = symbols - 16;
    const std::size_t line = symbols + layout.width;
    std::size_t read = progress.read;
    std::size_t written = progress.written;
    while (length - read >= line + 4) {
        const unsigned char* at = in + read;
        unsigned char* to = out + written;
        __m128i found = _mm_setzero_si128();
        for (std::size_t offset = 0; offset < last; offset += 16) {
            const __m128i values = ssse3_values(c, at + offset);
            found = _mm_or_si128(found, values);
            ssse3_decode(c, values, to + offset / 4 * 3);
        }
        const __m128i values = ssse3_values(c, at + last);
        found = _mm_or_si128(found, values);
        ssse3_decode(c, values, to + last / 4 * 3);
        if (ssse3_others(found) != 0 || !break_at(layout, at + symbols)) {
            break;
        }
        read += line;
        written += symbols / 4 * 3;
    }
    progress.read = read;
    progress.written = written;
}

[[gnu::target("ssse3")]] Progress decode_blocks_ssse3(const unsigned char* in, std::size_t length, unsigned char* out)
{
    const Ssse3Constants c = ssse3_constants();
    // Each block stores sixteen bytes, of which twelve are decoded; a block
    // that begins 20 bytes or more before the text's end leaves room for that
    // in a buffer of decoded_capacity, and so does a line that ends 4 bytes or
    // more before it.
    Progress progress;
    // Four blocks at a time while all four are clean, tested once; the first
    // four that are not go to the single blocks.
    while (length - progress.read >= 68) {
        const unsigned char* at = in + progress.read;
        const __m128i v0 = ssse3_values(c, at);
        const __m128i v1 = ssse3_values(c, at + 16);
        const __m128i v2 = ssse3_values(c, at + 32);
        const __m128i v3 = ssse3_values(c, at + 48);
        if (ssse3_others(_mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3))) != 0) {
            break;
        }
        unsigned char* to = out + progress.written;
        ssse3_decode(c, v0, to);
        ssse3_decode(c, v1, to + 12);
        ssse3_decode(c, v2, to + 24);
        ssse3_decode(c, v3, to + 36);
        progress.read += 64;
        progress.written += 48;
    }
    // Single blocks, which skip line breaks and learn the layout from them;
    // the line where the layout stops fitting, and the last lines, come back
    // to them.
    LineLayout layout;
    std::size_t line_start = progress.read;
    while (length - progress.read >= 20) {
        if (layout.symbols != 0) {
            ssse3_lines(c, layout, in, length, out, progress);
            layout.symbols = 0;
            line_start = progress.read;
            if (length - progress.read < 20) {
                break;
            }
        }
        const __m128i values = ssse3_values(c, in + progress.read);
        const unsigned others = ssse3_others(values);
        ssse3_decode(c, values, out + progress.written);
        if (others == 0) {
            progress.read += 16;
            progress.written += 12;
            continue;
        }
        const auto stop = static_cast<unsigned>(__builtin_ctz(others));
        progress.read += stop / 4 * 4;
        progress.written += stop / 4 * 3;
        const std::size_t line_end = progress.read;
        if (!skip_whitespace_after_groups(in, length, stop, progress)) {
            break;
        }
        learn_line(layout, in, line_start, line_end, progress.read, 16);
        line_start = progress.read;
    }
    return progress;
}

struct Avx2Constants {
    __m256i low_table;
    __m256i high_table;
    __m256i roll_table;
    __m256i nibble;
    __m256i merge_pairs;
    __m256i merge_halves;
    __m256i order;
    __m256i not_values;  // the bits a value never has
    __m256i compact;  // the 32-bit lanes that hold the 24 bytes, in order
};

[[gnu::target("avx2"), gnu::always_inline]] inline Avx2Constants avx2_constants()
{
    return {_mm256_broadcastsi128_si256(load_table(hash_tables.low)),
            _mm256_broadcastsi128_si256(load_table(hash_tables.high)),
            _mm256_broadcastsi128_si256(load_table(hash_tables.roll)),
            _mm256_set1_epi8(0x0F),
            _mm256_set1_epi32(merge_pairs),
            _mm256_set1_epi32(merge_halves),
            _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                             2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1),
            _mm256_set1_epi8(static_cast<char>(0xC0)),
            _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7)};
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i avx2_values(const Avx2Constants& c, const unsigned char* in)
{
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(bytes, 4), c.nibble);
    const __m256i index =
        _mm256_xor_si256(_mm256_shuffle_epi8(c.low_table, bytes), _mm256_shuffle_epi8(c.high_table, high));
    return _mm256_add_epi8(bytes, _mm256_shuffle_epi8(c.roll_table, index));
}

[[gnu::target("avx2"), gnu::always_inline]] inline unsigned avx2_others(__m256i values)
{
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_adds_epu8(values, _mm256_set1_epi8(64))));
}

// Whether all the values are those of symbols.
[[gnu::target("avx2"), gnu::always_inline]] inline bool avx2_clean(const Avx2Constants& c, __m256i values)
{
    return _mm256_testz_si256(values, c.not_values) != 0;
}

// Packs the block's values as if all were symbols: each 128-bit lane's
// twelve bytes, moved together by a cross-lane permute and stored as 32. The
// last eight are overwritten later or lie beyond the decoded length. (A
// processor that splits 256-bit work in halves did better with two 16-byte
// stores and no permute; one that runs it whole does better so.)
[[gnu::target("avx2"), gnu::always_inline]] inline void avx2_decode(const Avx2Constants& c, __m256i values,
                                                                    unsigned char* out)
{
    const __m256i bytes =
        _mm256_shuffle_epi8(_mm256_madd_epi16(_mm256_maddubs_epi16(values, c.merge_pairs), c.merge_halves), c.order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(bytes, c.compact));
}

// Whole lines of the layout, while they fit it and end 8 bytes or more
// before the text's end: blocks of 32 at 0, 32, 64 and so on, and what is
// left of the line, moved back to end with its last symbol, as one block of
// 16 when it is that short (the 76-symbol line: two of 32 and one of 16).
template <std::size_t Blocks>
[[gnu::target("avx2"), gnu::always_inline]] inline void avx2_lines(const Avx2Constants& c, const Ssse3Constants& c16,
                                                                   const LineLayout& layout, const unsigned char* in,
                                                                   std::size_t length, unsigned char* out,
                                                                   Progress& progress)
{
    const std::size_t symbols = layout.symbols;
    const std::size_t whole = Blocks != 0 ? Blocks * 32 : symbols / 32 * 32;
    const std::size_t rest = symbols - whole;
    const std::size_t line = symbols + layout.width;
    const std::size_t tail = rest <= 16 ? symbols - 16 : symbols - 32;
    std::size_t read = progress.read;
    std::size_t written = progress.written;
    while (length - read >= line + 8) {
        const unsigned char* at = in + read;
        unsigned char* to = out + written;
        __m256i found = _mm256_setzero_si256();
        for (std::size_t offset = 0; offset < whole; offset += 32) {
            const __m256i values = avx2_values(c, at + offset);
            found = _mm256_or_si256(found, values);
            avx2_decode(c, values, to + offset / 4 * 3);
        }
        if (rest != 0 && rest <= 16) {
            const __m128i values = ssse3_values(c16, at + tail);
            found = _mm256_or_si256(found, _mm256_zextsi128_si256(values));
            ssse3_decode(c16, values, to + tail / 4 * 3);
        } else if (rest != 0) {
            const __m256i values = avx2_values(c, at + tail);
            found = _mm256_or_si256(found, values);
            avx2_decode(c, values, to + tail / 4 * 3);
        }
        if (!avx2_clean(c, found) || !break_at(layout, at + symbols)) {
            break;
        }
        read += line;
        written += symbols / 4 * 3;
    }
    progress.read = read;
    progress.written = written;
}

[[gnu::target("avx2")]] Progress decode_blocks_avx2(const unsigned char* in, std::size_t length, unsigned char* out)
{
    const Avx2Constants c = avx2_constants();
    const Ssse3Constants c16 = ssse3_constants();
    // A block's store writes 32 bytes (see avx2_decode): one that begins 40
    // bytes or more before the text's end, or a line that ends 8 bytes or
    // more before it, leaves room for that in a buffer of decoded_capacity.
    // A pass of the first loop reads 64 bytes and writes 56: one that begins
    // 76 bytes or more before the end stays inside the buffer too.
    Progress progress;
    // Two blocks at a time while both are clean, with one test for the two.
    // (Two groups by table beside them paid on a processor that splits
    // 256-bit work in halves, whose vector pipes the blocks fill; on one
    // that runs it whole they gain nothing, and the loop is the simpler
    // without them.)
    {
        std::size_t read = 0;
        std::size_t written = 0;
        while (length - read >= 76) {
            const __m256i v0 = avx2_values(c, in + read);
            const __m256i v1 = avx2_values(c, in + read + 32);
            if (!avx2_clean(c, _mm256_or_si256(v0, v1))) [[unlikely]] {
                break;
            }
            avx2_decode(c, v0, out + written);
            avx2_decode(c, v1, out + written + 24);
            read += 64;
            written += 48;
        }
        progress.read = read;
        progress.written = written;
    }
    // Single blocks and lines, as in decode_blocks_ssse3; lines shorter than
    // a block of 32 are taken in blocks of 16. Lines of 64 to 95 symbols (76
    // and 64 are the common ones) have a copy of the line loop of their own,
    // with the count of whole blocks fixed so that its inner loop unrolls.
    LineLayout layout;
    std::size_t line_start = progress.read;
    while (length - progress.read >= 40) {
        if (layout.symbols != 0) {
            if (layout.symbols < 32) {
                ssse3_lines(c16, layout, in, length, out, progress);
            } else if (layout.symbols / 32 == 2) {
                avx2_lines<2>(c, c16, layout, in, length, out, progress);
            } else {
                avx2_lines<0>(c, c16, layout, in, length, out, progress);
            }
            layout.symbols = 0;
            line_start = progress.read;
            if (length - progress.read < 40) {
                break;
            }
        }
        const __m256i values = avx2_values(c, in + progress.read);
        const unsigned others = avx2_others(values);
        avx2_decode(c, values, out + progress.written);
        if (others == 0) {
            progress.read += 32;
            progress.written += 24;
            continue;
        }
        const auto stop = static_cast<unsigned>(__builtin_ctz(others));
        progress.read += stop / 4 * 4;
        progress.written += stop / 4 * 3;
        const std::size_t line_end = progress.read;
        if (!skip_whitespace_after_groups(in, length, stop, progress)) {
            break;
        }
        learn_line(layout, in, line_start, line_end, progress.read, 16);
        line_start = progress.read;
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

// With AVX-512 VBMI a block is 64 symbols, and a byte's value is one look-up
// (vpermi2b) by its low seven bits in a table of 128: the symbol's value, or
// 0x80 for the other bytes below 0x80. The bytes from 0x80 up have bit 7 of
// their own, so a block is clean when no byte has bit 7 in the OR of byte and
// value. The values are packed as in the shuffle method, and one byte
// permute (vpermb) puts the block's 48 bytes in order.
struct VbmiTables {
    std::array<unsigned char, 128> values;
    std::array<unsigned char, 64> order;
};

constexpr VbmiTables make_vbmi_tables()
{
    VbmiTables tables{};
    for (std::size_t byte = 0; byte < 128; ++byte) {
        const unsigned char value = decoder_tables.symbol_value[byte];
        tables.values[byte] = value < 64 ? value : 0x80;
    }
    // Each 32-bit lane holds its group's 24 bits, most significant byte
    // third.
    for (std::size_t i = 0; i < 48; ++i) {
        tables.order[i] = static_cast<unsigned char>(i / 3 * 4 + 2 - i % 3);
    }
    return tables;
}

constexpr VbmiTables vbmi_tables = make_vbmi_tables();

#define ORVEK_BASE64_AVX512 "avx2,avx512f,avx512bw,avx512vbmi"

struct Avx512Constants {
    __m512i low_values;
    __m512i high_values;
    __m512i merge_pairs;
    __m512i merge_halves;
    __m512i order;
};

[[gnu::target(ORVEK_BASE64_AVX512), gnu::always_inline]] inline Avx512Constants avx512_constants()
{
    return {_mm512_loadu_si512(vbmi_tables.values.data()), _mm512_loadu_si512(vbmi_tables.values.data() + 64),
            _mm512_set1_epi32(merge_pairs), _mm512_set1_epi32(merge_halves),
            _mm512_loadu_si512(vbmi_tables.order.data())};
}

// The values of the 64 bytes at `in`, and the bytes that are not symbols,
// one bit each.
[[gnu::target(ORVEK_BASE64_AVX512), gnu::always_inline]] inline std::uint64_t avx512_values(const Avx512Constants& c,
                                                                                            const unsigned char* in,
                                                                                            __m512i& values)
{
    const __m512i bytes = _mm512_loadu_si512(in);
    values = _mm512_permutex2var_epi8(c.low_values, bytes, c.high_values);
    return _mm512_movepi8_mask(_mm512_or_si512(bytes, values));
}

// Packs the block's values as if all were symbols and stores its 48 bytes
// as 64; the last 16 are overwritten later or lie beyond the decoded length.
[[gnu::target(ORVEK_BASE64_AVX512), gnu::always_inline]] inline void avx512_decode(const Avx512Constants& c,
                                                                                   __m512i values, unsigned char* out)
{
    const __m512i groups = _mm512_madd_epi16(_mm512_maddubs_epi16(values, c.merge_pairs), c.merge_halves);
    // The masked form with every byte selected is the plain vpermb; GCC 12's
    // plain form reads an undefined pass-through, which it then warns of.
    _mm512_storeu_si512(out, _mm512_mask_permutexvar_epi8(groups, ~__mmask64{0}, c.order, groups));
}

// Whole lines of 64 symbols or more, while they fit the layout and end 24
// bytes or more before the text's end: blocks of 64 at 0, 64 and so on, and
// what is left of the line as one more block of 64, moved back to end with
// the line's last symbol (the 76-symbol line: blocks at 0 and 12). One wide
// block costs less than a narrow one of the shuffle method, overlap and all.
template <std::size_t Blocks>
[[gnu::target(ORVEK_BASE64_AVX512), gnu::always_inline]] inline void avx512_lines(
    const Avx512Constants& c, const LineLayout& layout, const unsigned char* in, std::size_t length, unsigned char* out,
    Progress& progress)
{
    const std::size_t symbols = layout.symbols;
    const std::size_t whole = Blocks != 0 ? Blocks * 64 : symbols / 64 * 64;
    const std::size_t line = symbols + layout.width;
    const std::size_t tail = symbols - 64;
    std::size_t read = progress.read;
    std::size_t written = progress.written;
    while (length - read >= line + 24) {
        const unsigned char* at = in + read;
        unsigned char* to = out + written;
        std::uint64_t others = 0;
        for (std::size_t offset = 0; offset < whole; offset += 64) {
            __m512i values;
            others |= avx512_values(c, at + offset, values);
            avx512_decode(c, values, to + offset / 4 * 3);
        }
        if (whole != symbols) {
            __m512i values;
            others |= avx512_values(c, at + tail, values);
            avx512_decode(c, values, to + tail / 4 * 3);
        }
        if (others != 0 || !break_at(layout, at + symbols)) {
            break;
        }
        read += line;
        written += symbols / 4 * 3;
    }
    progress.read = read;
    progress.written = written;
}

[[gnu::target(ORVEK_BASE64_AVX512)]] Progress decode_blocks_avx512(const unsigned char* in, std::size_t length,
                                                                   unsigned char* out)
{
    const Avx512Constants c = avx512_constants();
    const Avx2Constants c32 = avx2_constants();
    const Ssse3Constants c16 = ssse3_constants();
    // A block's store writes 64 bytes: one that begins 88 bytes or more
    // before the text's end, or a line that ends 24 bytes or more before it,
    // leaves room for that in a buffer of decoded_capacity.
    Progress progress;
    // Clean blocks, two at a time while the text lasts.
    {
        std::size_t read = 0;
        std::size_t written = 0;
        while (length - read >= 152) {
            __m512i v0;
            __m512i v1;
            const std::uint64_t others = avx512_values(c, in + read, v0) | avx512_values(c, in + read + 64, v1);
            if (others != 0) [[unlikely]] {
                break;
            }
            avx512_decode(c, v0, out + written);
            avx512_decode(c, v1, out + written + 48);
            read += 128;
            written += 96;
        }
        progress.read = read;
        progress.written = written;
    }
    // Single blocks and lines, as in decode_blocks_ssse3; lines shorter than
    // a block of 64 are taken as decode_blocks_avx2 takes them. Lines of 64
    // to 127 symbols (76 and 64 are the common ones) have a copy of the line
    // loop of their own, with one whole block, so that its inner loop goes.
    LineLayout layout;
    std::size_t line_start = progress.read;
    while (length - progress.read >= 88) {
        if (layout.symbols != 0) {
            if (layout.symbols < 32) {
                ssse3_lines(c16, layout, in, length, out, progress);
            } else if (layout.symbols < 64) {
                avx2_lines<0>(c32, c16, layout, in, length, out, progress);
            } else if (layout.symbols / 64 == 1) {
                avx512_lines<1>(c, layout, in, length, out, progress);
            } else {
                avx512_lines<0>(c, layout, in, length, out, progress);
            }
            layout.symbols = 0;
            line_start = progress.read;
            if (length - progress.read < 88) {
                break;
            }
        }
        __m512i values;
        const std::uint64_t others = avx512_values(c, in + progress.read, values);
        avx512_decode(c, values, out + progress.written);
        if (others == 0) {
            progress.read += 64;
            progress.written += 48;
            continue;
        }
        const auto stop = static_cast<unsigned>(__builtin_ctzll(others));
        progress.read += stop / 4 * 4;
        progress.written += stop / 4 * 3;
        const std::size_t line_end = progress.read;
        if (!skip_whitespace_after_groups(in, length, stop, progress)) {
            break;
        }
        learn_line(layout, in, line_start, line_end, progress.read, 16);
        line_start = progress.read;
    }
    // What is left is shorter than that; the AVX2 blocks may take some of it.
    if (!progress.stopped) {
        const Progress rest = decode_blocks_avx2(in + progress.read, length - progress.read, out + progress.written);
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
    case detail::Base64Blocks::Avx512Vbmi:
        return decode_blocks_avx512;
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
        return decode_blocks_avx512;
    }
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
