// The chunk decoder's AVX-512 VBMI blocks.
#include "commands/update/base64_avx2.h"

#if defined(ORVEK_BASE64_X86)

namespace orvek::commands::base64 {

namespace {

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

struct Avx512Kernel {
    struct Constants {
        __m512i low_values;
        __m512i high_values;
        __m512i merge_pairs;
        __m512i merge_halves;
        __m512i order;
        // For lines shorter than a block.
        Avx2Kernel::Constants narrow;
    };
    // The bytes of a line's blocks that are not symbols, one bit each.
    using Found = std::uint64_t;

    static constexpr std::size_t block = 64;
    // A block's store writes 64 bytes: one that begins 88 bytes or more
    // before the text's end, or a line that ends 24 bytes or more before it,
    // leaves room for that in a buffer of decoded_capacity.
    static constexpr std::size_t block_room = 88;
    static constexpr std::size_t line_room = 24;

    [[gnu::target(ORVEK_BASE64_AVX512), gnu::always_inline]] static Constants constants()
    {
        return {_mm512_loadu_si512(vbmi_tables.values.data()),
                _mm512_loadu_si512(vbmi_tables.values.data() + 64),
                _mm512_set1_epi32(merge_pairs),
                _mm512_set1_epi32(merge_halves),
                _mm512_loadu_si512(vbmi_tables.order.data()),
                Avx2Kernel::constants()};
    }

    // The values of the 64 bytes at `in`, and the bytes that are not
    // symbols, one bit each.
    [[gnu::target(ORVEK_BASE64_AVX512), gnu::always_inline]] static std::uint64_t values(const Constants& c,
                                                                                         const unsigned char* in,
                                                                                         __m512i& values)
    {
        const __m512i bytes = _mm512_loadu_si512(in);
        values = _mm512_permutex2var_epi8(c.low_values, bytes, c.high_values);
        return _mm512_movepi8_mask(_mm512_or_si512(bytes, values));
    }

    // Packs the block's values as if all were symbols and stores its 48
    // bytes as 64; the last 16 are overwritten later or lie beyond the
    // decoded length.
    [[gnu::target(ORVEK_BASE64_AVX512), gnu::always_inline]] static void decode(const Constants& c, __m512i values,
                                                                                unsigned char* out)
    {
        const __m512i groups = _mm512_madd_epi16(_mm512_maddubs_epi16(values, c.merge_pairs), c.merge_halves);
        // The masked form with every byte selected is the plain vpermb;
        // GCC 12's plain form reads an undefined pass-through, which it then
        // warns of.
        _mm512_storeu_si512(out, _mm512_mask_permutexvar_epi8(groups, ~__mmask64{0}, c.order, groups));
    }

    [[gnu::target(ORVEK_BASE64_AVX512), gnu::always_inline]] static std::uint64_t take_block(const Constants& c,
                                                                                             const unsigned char* in,
                                                                                             unsigned char* out)
    {
        __m512i block_values;
        const std::uint64_t found = values(c, in, block_values);
        decode(c, block_values, out);
        return found;
    }

    [[gnu::target(ORVEK_BASE64_AVX512), gnu::always_inline]] static Found nothing_found() { return 0; }

    [[gnu::target(ORVEK_BASE64_AVX512), gnu::always_inline]] static void take(const Constants& c,
                                                                              const unsigned char* in,
                                                                              unsigned char* out, Found& found)
    {
        __m512i block_values;
        found |= values(c, in, block_values);
        decode(c, block_values, out);
    }

    // What is left of a line as one more block of 64, moved back to end with
    // the line's last symbol (the 76-symbol line: blocks at 0 and 12). One
    // wide block costs less than a narrow one of the shuffle method, overlap
    // and all.
    [[gnu::target(ORVEK_BASE64_AVX512), gnu::always_inline]] static void take_rest(const Constants& c,
                                                                                   const unsigned char* line,
                                                                                   unsigned char* out,
                                                                                   std::size_t symbols, std::size_t,
                                                                                   Found& found)
    {
        take(c, line + symbols - 64, out + (symbols - 64) / 4 * 3, found);
    }

    [[gnu::target(ORVEK_BASE64_AVX512), gnu::always_inline]] static bool clean(const Constants&, Found found)
    {
        return found == 0;
    }
};

}  // namespace

}  // namespace orvek::commands::base64

ORVEK_BASE64_TARGET_BEGIN(ORVEK_BASE64_AVX512)
#include "commands/update/base64_loops.h"

namespace orvek::commands::base64 {

namespace {

// Lines shorter than a block of 64 are taken as the AVX2 blocks take them.
// Lines of 64 to 127 symbols (76 and 64 are the common ones) have a copy of
// the line loop of their own, with one whole block, so that its inner loop
// goes.
[[gnu::always_inline]] inline void avx512_lines(const Avx512Kernel::Constants& c, const LineLayout& layout,
                                                const unsigned char* in, std::size_t length, unsigned char* out,
                                                Progress& progress)
{
    if (layout.symbols < 32) {
        take_lines<Ssse3Kernel>(c.narrow.narrow, layout, in, length, out, progress);
    } else if (layout.symbols < 64) {
        take_lines<Avx2Kernel>(c.narrow, layout, in, length, out, progress);
    } else if (layout.symbols / 64 == 1) {
        take_lines<Avx512Kernel, 1>(c, layout, in, length, out, progress);
    } else {
        take_lines<Avx512Kernel>(c, layout, in, length, out, progress);
    }
}

}  // namespace

Progress decode_blocks_avx512(const unsigned char* in, std::size_t length, unsigned char* out)
{
    using K = Avx512Kernel;
    const K::Constants c = K::constants();
    Progress progress;
    // Clean blocks, two at a time while the text lasts.
    {
        std::size_t read = 0;
        std::size_t written = 0;
        while (length - read >= 152) {
            __m512i v0;
            __m512i v1;
            const std::uint64_t others = K::values(c, in + read, v0) | K::values(c, in + read + 64, v1);
            if (others != 0) [[unlikely]] {
                break;
            }
            K::decode(c, v0, out + written);
            K::decode(c, v1, out + written + 48);
            read += 128;
            written += 96;
        }
        progress.read = read;
        progress.written = written;
    }
    take_blocks<K, avx512_lines>(c, in, length, out, progress);
    // What is left is shorter than that; the AVX2 blocks may take some of it.
    hand_on(decode_blocks_avx2, in, length, out, progress);
    return progress;
}

}  // namespace orvek::commands::base64

ORVEK_BASE64_TARGET_END

#endif
