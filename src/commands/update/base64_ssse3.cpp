// The chunk decoder's SSSE3 blocks.
#include "commands/update/base64_ssse3.h"

#if defined(ORVEK_BASE64_X86)

ORVEK_BASE64_TARGET_BEGIN("ssse3")
#include "commands/update/base64_loops.h"

namespace orvek::commands::base64 {

namespace {

[[gnu::always_inline]] inline void ssse3_lines(const Ssse3Kernel::Constants& c, const LineLayout& layout,
                                               const unsigned char* in, std::size_t length, unsigned char* out,
                                               Progress& progress)
{
    take_lines<Ssse3Kernel>(c, layout, in, length, out, progress);
}

}  // namespace

Progress decode_blocks_ssse3(const unsigned char* in, std::size_t length, unsigned char* out)
{
    using K = Ssse3Kernel;
    const K::Constants c = K::constants();
    Progress progress;
    // Four blocks at a time while all four are clean, tested once; the first
    // four that are not go to the single blocks.
    while (length - progress.read >= 68) {
        const unsigned char* at = in + progress.read;
        const __m128i v0 = K::values(c, at);
        const __m128i v1 = K::values(c, at + 16);
        const __m128i v2 = K::values(c, at + 32);
        const __m128i v3 = K::values(c, at + 48);
        if (K::others(_mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3))) != 0) {
            break;
        }
        unsigned char* to = out + progress.written;
        K::decode(c, v0, to);
        K::decode(c, v1, to + 12);
        K::decode(c, v2, to + 24);
        K::decode(c, v3, to + 36);
        progress.read += 64;
        progress.written += 48;
    }
    take_blocks<K, ssse3_lines>(c, in, length, out, progress);
    return progress;
}

}  // namespace orvek::commands::base64

ORVEK_BASE64_TARGET_END

#endif
