// The chunk decoder's blocks of 32 symbols, by the shuffle method with AVX2:
// the kernel that the AVX2 blocks run, and that the AVX-512 ones run for
// lines too short for their own blocks.
#pragma once

#include "commands/update/base64_ssse3.h"

#if defined(ORVEK_BASE64_X86)

namespace orvek::commands::base64 {

struct Avx2Kernel {
    struct Constants {
        __m256i low_table;
        __m256i high_table;
        __m256i roll_table;
        __m256i nibble;
        __m256i merge_pairs;
        __m256i merge_halves;
        __m256i order;
        __m256i not_values;  // the bits a value never has
        __m256i compact;  // the 32-bit lanes that hold the 24 bytes, in order
        // For what is left of a line, and for lines shorter than a block.
        Ssse3Kernel::Constants narrow;
    };
    using Found = __m256i;

    static constexpr std::size_t block = 32;
    // A block's store writes 32 bytes (see decode): one that begins 40 bytes
    // or more before the text's end, or a line that ends 8 bytes or more
    // before it, leaves room for that in a buffer of decoded_capacity.
    static constexpr std::size_t block_room = 40;
    static constexpr std::size_t line_room = 8;

    [[gnu::target("avx2"), gnu::always_inline]] static Constants constants()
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
                _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7),
                Ssse3Kernel::constants()};
    }

    [[gnu::target("avx2"), gnu::always_inline]] static __m256i values(const Constants& c, const unsigned char* in)
    {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(bytes, 4), c.nibble);
        const __m256i index =
            _mm256_xor_si256(_mm256_shuffle_epi8(c.low_table, bytes), _mm256_shuffle_epi8(c.high_table, high));
        return _mm256_add_epi8(bytes, _mm256_shuffle_epi8(c.roll_table, index));
    }

    [[gnu::target("avx2"), gnu::always_inline]] static unsigned others(__m256i values)
    {
        return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_adds_epu8(values, _mm256_set1_epi8(64))));
    }

    // Whether all the values are those of symbols.
    [[gnu::target("avx2"), gnu::always_inline]] static bool clean(const Constants& c, __m256i values)
    {
        return _mm256_testz_si256(values, c.not_values) != 0;
    }

    // Packs the block's values as if all were symbols: each 128-bit lane's
    // twelve bytes, moved together by a cross-lane permute and stored as 32.
    // The last eight are overwritten later or lie beyond the decoded length.
    // (A processor that splits 256-bit work in halves did better with two
    // 16-byte stores and no permute; one that runs it whole does better so.)
    [[gnu::target("avx2"), gnu::always_inline]] static void decode(const Constants& c, __m256i values,
                                                                   unsigned char* out)
    {
        const __m256i bytes = _mm256_shuffle_epi8(
            _mm256_madd_epi16(_mm256_maddubs_epi16(values, c.merge_pairs), c.merge_halves), c.order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(bytes, c.compact));
    }

    [[gnu::target("avx2"), gnu::always_inline]] static std::uint64_t take_block(const Constants& c,
                                                                                const unsigned char* in,
                                                                                unsigned char* out)
    {
        const __m256i block_values = values(c, in);
        const unsigned found = others(block_values);
        decode(c, block_values, out);
        return found;
    }

    [[gnu::target("avx2"), gnu::always_inline]] static Found nothing_found() { return _mm256_setzero_si256(); }

    [[gnu::target("avx2"), gnu::always_inline]] static void take(const Constants& c, const unsigned char* in,
                                                                 unsigned char* out, Found& found)
    {
        const __m256i block_values = values(c, in);
        found = _mm256_or_si256(found, block_values);
        decode(c, block_values, out);
    }

    // What is left of a line, moved back to end with its last symbol, as one
    // block of 16 when it is that short (the 76-symbol line: two of 32 and
    // one of 16), else as one of 32.
    [[gnu::target("avx2"), gnu::always_inline]] static void take_rest(const Constants& c, const unsigned char* line,
                                                                      unsigned char* out, std::size_t symbols,
                                                                      std::size_t rest, Found& found)
    {
        if (rest <= 16) {
            const __m128i narrow = Ssse3Kernel::values(c.narrow, line + symbols - 16);
            found = _mm256_or_si256(found, _mm256_zextsi128_si256(narrow));
            Ssse3Kernel::decode(c.narrow, narrow, out + (symbols - 16) / 4 * 3);
        } else {
            take(c, line + symbols - 32, out + (symbols - 32) / 4 * 3, found);
        }
    }
};

}  // namespace orvek::commands::base64

#endif
