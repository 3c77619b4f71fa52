// The chunk decoder against a plain reference decoder that follows the rules
// one byte at a time, with no tables and no fast path: as the program calls
// it, and with each kind of block this processor has (SSSE3, AVX2, AVX-512
// VBMI and none).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base64_reference.h"
#include "commands/update/base64.h"

namespace {

// The buffer is exactly the reserved size, on the heap, so that
// AddressSanitizer catches a store one byte too far.
void check(std::string_view text, const std::optional<std::vector<unsigned char>>& expected,
           std::optional<orvek::commands::detail::Base64Blocks> blocks)
{
    const std::size_t capacity = orvek::commands::decoded_capacity(text.size());
    auto* buffer = new unsigned char[capacity];
    const auto decoded = blocks ? orvek::commands::detail::decode_base64_lenient_with(text, buffer, *blocks)
                                : orvek::commands::decode_base64_lenient(text, buffer);
    if (decoded.has_value() != expected.has_value()) {
        std::abort();
    }
    if (decoded &&
        (*decoded != expected->size() || *decoded > capacity ||
         (*decoded > 0 && std::memcmp(buffer, expected->data(), *decoded) != 0))) {
        std::abort();
    }
    delete[] buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using orvek::commands::detail::Base64Blocks;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto expected = orvek::test::reference_decode(text);
    check(text, expected, std::nullopt);
    for (const Base64Blocks blocks :
         {Base64Blocks::Scalar, Base64Blocks::Ssse3, Base64Blocks::Avx2, Base64Blocks::Avx512Vbmi}) {
        if (orvek::commands::detail::base64_blocks_supported(blocks)) {
            check(text, expected, blocks);
        }
    }
    return 0;
}
