// The loops over blocks that every instruction set's blocks share, written
// once over a kernel (base64_ssse3.h, base64_avx2.h, base64_avx512.cpp): the
// single blocks, which skip line breaks and learn the layout of lines from
// them, and the whole lines of a layout. Each file of blocks includes this
// between ORVEK_BASE64_TARGET_BEGIN and _END, after every other header, so
// that the loops are compiled for its instruction set and its kernels inline
// into them; each has its own copy.
#pragma once

#include "commands/update/base64_blocks.h"

#if defined(ORVEK_BASE64_X86)

namespace orvek::commands::base64 {

namespace {

// Whole lines of the layout, while they fit it and end Kernel::line_room
// bytes or more before the text's end: blocks at 0, W, 2W and so on, and what
// is left of the line, moved back to end with its last symbol (the kernel
// says how). With `Blocks` other than 0 the count of whole blocks is fixed,
// so that the inner loop unrolls; with 0, the last block is always the
// rest's, a whole one or less, so that no test is needed for it.
template <typename Kernel, std::size_t Blocks = 0>
[[gnu::always_inline]] inline void take_lines(const typename Kernel::Constants& c, const LineLayout& layout,
                                              const unsigned char* in, std::size_t length, unsigned char* out,
                                              Progress& progress)
{
    constexpr std::size_t block = Kernel::block;
    const std::size_t symbols = layout.symbols;
    const std::size_t whole = Blocks != 0 ? Blocks * block : (symbols - 1) / block * block;
    const std::size_t rest = symbols - whole;
    const std::size_t line = symbols + layout.width;
    std::size_t read = progress.read;
    std::size_t written = progress.written;
    while (length - read >= line + Kernel::line_room) {
        const unsigned char* at = in + read;
        unsigned char* to = out + written;
        auto found = Kernel::nothing_found();
        for (std::size_t offset = 0; offset < whole; offset += block) {
            Kernel::take(c, at + offset, to + offset / 4 * 3, found);
        }
        if (Blocks == 0 || rest != 0) {
            Kernel::take_rest(c, at, to, symbols, rest, found);
        }
        if (!Kernel::clean(c, found) || !break_at(layout, at + symbols)) {
            break;
        }
        read += line;
        written += symbols / 4 * 3;
    }
    progress.read = read;
    progress.written = written;
}

// Single blocks from where `progress` stands, which skip line breaks and
// learn the layout from them; once one is known, TakeLines takes the lines
// that fit it, and the line where it stops fitting, and the last lines, come
// back to the single blocks.
template <typename Kernel,
          void (*TakeLines)(const typename Kernel::Constants&, const LineLayout&, const unsigned char*, std::size_t,
                            unsigned char*, Progress&)>
[[gnu::always_inline]] inline void take_blocks(const typename Kernel::Constants& c, const unsigned char* in,
                                               std::size_t length, unsigned char* out, Progress& progress)
{
    LineLayout layout;
    std::size_t line_start = progress.read;
    while (length - progress.read >= Kernel::block_room) {
        if (layout.symbols != 0) {
            TakeLines(c, layout, in, length, out, progress);
            layout.symbols = 0;
            line_start = progress.read;
            if (length - progress.read < Kernel::block_room) {
                break;
            }
        }
        const std::uint64_t others = Kernel::take_block(c, in + progress.read, out + progress.written);
        if (others == 0) {
            progress.read += Kernel::block;
            progress.written += Kernel::block / 4 * 3;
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
}

}  // namespace

}  // namespace orvek::commands::base64

#endif
