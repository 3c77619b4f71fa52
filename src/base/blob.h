// Bytes compiled into the program by the build-time generator, and the
// pages made of them.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace orvek {

struct Blob {
    const unsigned char* data;
    std::size_t size;

    std::span<const unsigned char> bytes() const { return {data, size}; }
    // Embedded text is NUL-terminated one past `size`.
    std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

// A page served from the program itself, stored Brotli-compressed.
struct CompiledPage {
    std::string_view path;  // from the page directory's root, with a leading "/"
    std::string_view mime_type;
    std::span<const unsigned char> compressed;
};

}  // namespace orvek
