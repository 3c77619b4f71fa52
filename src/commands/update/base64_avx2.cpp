// The chunk decoder's AVX2 blocks.
#include "commands/update/base64_avx2.h"

#if defined(ORVEK_BASE64_X86)

ORVEK_BASE64_TARGET_BEGIN("avx2")
#include "commands/update/base64_loops.h"

namespace orvek::commands::base64 {

namespace {

// Lines shorter than a block of 32 are taken in blocks of 16. Lines of 64
// to 95 symbols (76 and 64 are the common ones) have a copy of the line loop
// of their own, with the count of whole blocks fixed so that its inner loop
// unrolls.
[[gnu::always_inline]] inline void avx2_lines(const Avx2Kernel::Constants& c, const LineLayout& layout,
                                              const unsigned char* in, std::size_t length, unsigned char* out,
                                              Progress& progress)
{
    if (layout.symbols < 32) {
        take_lines<Ssse3Kernel>(c.narrow, layout, in, length, out, progress);
    } else if (layout.symbols / 32 == 2) {
        take_lines<Avx2Kernel, 2>(c, layout, in, length, out, progress);
    } else {
        take_lines<Avx2Kernel>(c, layout, in, length, out, progress);
    }
}

}  // namespace

Progress decode_blocks_avx2(const unsigned char* in, std::size_t length, unsigned char* out)
{
    using K = Avx2Kernel;
    const K::Constants c = K::constants();
    // A pass of the first loop reads 64 bytes and writes 56: one that begins
    // 76 bytes or more before the end stays inside the buffer.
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
            const __m256i v0 = K::values(c, in + read);
            const __m256i v1 = K::values(c, in + read + 32);
            if (!K::clean(c, _mm256_or_si256(v0, v1))) [[unlikely]] {
                break;
            }
            K::decode(c, v0, out + written);
            K::decode(c, v1, out + written + 24);
            read += 64;
            written += 48;
        }
        progress.read = read;
        progress.written = written;
    }
    take_blocks<K, avx2_lines>(c, in, length, out, progress);
    // What is left is shorter than a block of 32; the SSSE3 blocks may take
    // some of it.
    hand_on(decode_blocks_ssse3, in, length, out, progress);
    return progress;
}

}  // namespace orvek::commands::base64

ORVEK_BASE64_TARGET_END

#endif
