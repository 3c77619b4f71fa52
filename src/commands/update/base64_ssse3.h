// The chunk decoder's blocks of 16 symbols, by the shuffle method with
// SSSE3: the kernel that the SSSE3 blocks run, and that the wider ones run
// for lines too short for their own blocks.
#pragma once

#include "commands/update/base64_blocks.h"

#if defined(ORVEK_BASE64_X86)

namespace orvek::commands::base64 {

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

inline constexpr unsigned char roll_digit = 52 - '0';
inline constexpr unsigned char roll_upper = static_cast<unsigned char>(0 - 'A');
inline constexpr unsigned char roll_lower = static_cast<unsigned char>(26 - 'a');
inline constexpr unsigned char roll_plus = 62 - '+';
inline constexpr unsigned char roll_slash = 63 - '/';
inline constexpr unsigned char roll_other = 0x80;  // any byte below 0x80 lands at 0x80 and up

inline constexpr HashTables hash_tables = {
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
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i load_table(const Table& table)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data()));
}

// Four 6-bit values a, b, c, d of a 32-bit lane become (a << 6 | b) and
// (c << 6 | d), then the 24-bit group, whose bytes are then put in order.
inline constexpr std::int32_t merge_pairs = 0x01400140;
inline constexpr std::int32_t merge_halves = 0x00011000;

// A kernel is what the loops over blocks (base64_loops.h) need of an
// instruction set: its constants, the block's width, how close to the
// text's end a block and a line may come, and how a block is taken.
struct Ssse3Kernel {
    struct Constants {
        __m128i low_table;
        __m128i high_table;
        __m128i roll_table;
        __m128i nibble;
        __m128i merge_pairs;
        __m128i merge_halves;
        __m128i order;
    };
    // The values of the blocks of a line, OR-ed together.
    using Found = __m128i;

    static constexpr std::size_t block = 16;
    // Each block stores sixteen bytes, of which twelve are decoded; a block
    // that begins 20 bytes or more before the text's end leaves room for that
    // in a buffer of decoded_capacity, and so does a line that ends 4 bytes
    // or more before it.
    static constexpr std::size_t block_room = 20;
    static constexpr std::size_t line_room = 4;

    [[gnu::target("ssse3"), gnu::always_inline]] static Constants constants()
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
    [[gnu::target("ssse3"), gnu::always_inline]] static __m128i values(const Constants& c, const unsigned char* in)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i high = _mm_and_si128(_mm_srli_epi32(bytes, 4), c.nibble);
        const __m128i index = _mm_xor_si128(_mm_shuffle_epi8(c.low_table, bytes), _mm_shuffle_epi8(c.high_table, high));
        return _mm_add_epi8(bytes, _mm_shuffle_epi8(c.roll_table, index));
    }

    // The bytes that are not symbols (values of 64 and more), one bit each. The
    // values of several blocks may be tested at once by OR-ing them.
    [[gnu::target("ssse3"), gnu::always_inline]] static unsigned others(__m128i values)
    {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_adds_epu8(values, _mm_set1_epi8(64))));
    }

    // Packs the block's values as if all were symbols and stores its twelve
    // bytes as sixteen; the last four are overwritten later or lie beyond the
    // decoded length.
    [[gnu::target("ssse3"), gnu::always_inline]] static void decode(const Constants& c, __m128i values,
                                                                    unsigned char* out)
    {
        const __m128i bytes =
            _mm_shuffle_epi8(_mm_madd_epi16(_mm_maddubs_epi16(values, c.merge_pairs), c.merge_halves), c.order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    }

    // One block: decoded, and the bytes in it that are not symbols.
    [[gnu::target("ssse3"), gnu::always_inline]] static std::uint64_t take_block(const Constants& c,
                                                                                 const unsigned char* in,
                                                                                 unsigned char* out)
    {
        const __m128i block_values = values(c, in);
        const unsigned found = others(block_values);
        decode(c, block_values, out);
        return found;
    }

    [[gnu::target("ssse3"), gnu::always_inline]] static Found nothing_found() { return _mm_setzero_si128(); }

    // One block of a line.
    [[gnu::target("ssse3"), gnu::always_inline]] static void take(const Constants& c, const unsigned char* in,
                                                                  unsigned char* out, Found& found)
    {
        const __m128i block_values = values(c, in);
        found = _mm_or_si128(found, block_values);
        decode(c, block_values, out);
    }

    // What is left of a line past its whole blocks, `rest` symbols, as one
    // block moved back to end with the line's last symbol.
    [[gnu::target("ssse3"), gnu::always_inline]] static void take_rest(const Constants& c, const unsigned char* line,
                                                                       unsigned char* out, std::size_t symbols,
                                                                       std::size_t, Found& found)
    {
        take(c, line + symbols - 16, out + (symbols - 16) / 4 * 3, found);
    }

    [[gnu::target("ssse3"), gnu::always_inline]] static bool clean(const Constants&, Found found)
    {
        return others(found) == 0;
    }
};

}  // namespace orvek::commands::base64

#endif
