// What the chunk decoder's parts share: the table that gives each byte its
// meaning, and, for the blocks of several symbols at a time that each
// instruction set decodes in a file of its own (base64_ssse3.cpp,
// base64_avx2.cpp, base64_avx512.cpp), what a run of blocks did, the layout
// of text sent in lines, and the functions that run them. Internal to the
// decoder: base64.h is its face.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVEK_BASE64_X86 1
#endif

namespace orvek::commands::base64 {

// Decoder tables. `symbol_value` maps a byte to its 6-bit value, or to one of
// the markers below. The four `shifted` tables hold the same values already
// moved to their place in a 24-bit group, with bit 31 set for every byte that
// is not a symbol, so that one OR of four look-ups both assembles a group and
// tells whether all four bytes were symbols.
inline constexpr unsigned char skip_marker = 0x40;  // whitespace
inline constexpr unsigned char end_marker = 0x41;  // '='
inline constexpr unsigned char bad_marker = 0x42;
inline constexpr std::uint32_t not_a_symbol = 0x80000000u;

inline constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

inline constexpr DecoderTables decoder_tables = make_decoder_tables();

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

// The blocks of each instruction set, in its file.
Progress decode_blocks_ssse3(const unsigned char* in, std::size_t length, unsigned char* out);
Progress decode_blocks_avx2(const unsigned char* in, std::size_t length, unsigned char* out);
Progress decode_blocks_avx512(const unsigned char* in, std::size_t length, unsigned char* out);

// Hands what is left after a run of wider blocks, when they did not stop at
// a byte the general steps must see, to the narrower blocks, which may take
// some of it.
inline void hand_on(BlockDecoder narrower, const unsigned char* in, std::size_t length, unsigned char* out,
                    Progress& progress)
{
    if (progress.stopped) {
        return;
    }
    const Progress rest = narrower(in + progress.read, length - progress.read, out + progress.written);
    progress.read += rest.read;
    progress.written += rest.written;
    progress.stopped = rest.stopped;
}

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

// The loops over blocks (base64_loops.h) are compiled for the instruction
// set of the file that includes them, inside these two marks, so that the
// kernels they run inline into them.
#define ORVEK_BASE64_STRINGIFY(text) #text
#if defined(__clang__)
#define ORVEK_BASE64_TARGET_BEGIN(isa)                                                                                 \
    _Pragma(ORVEK_BASE64_STRINGIFY(clang attribute push(__attribute__((target(isa))), apply_to = function)))
#define ORVEK_BASE64_TARGET_END _Pragma("clang attribute pop")
#else
#define ORVEK_BASE64_TARGET_BEGIN(isa) _Pragma("GCC push_options") _Pragma(ORVEK_BASE64_STRINGIFY(GCC target(isa)))
#define ORVEK_BASE64_TARGET_END _Pragma("GCC pop_options")
#endif

#define ORVEK_BASE64_AVX512 "avx2,avx512f,avx512bw,avx512vbmi"

#endif

}  // namespace orvek::commands::base64
