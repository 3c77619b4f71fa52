#include "commands/update/rules.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/ascii.h"

namespace orvek::commands {

namespace {

bool is_name_char(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

std::string_view final_component(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Decoder tables. `symbol_value` maps a byte to its 6-bit value, or to one of
// the markers below. The four `shifted` tables hold the same values already
// moved to their place in a 24-bit group, with bit 31 set for every byte that
// is not a symbol, so that one OR of four look-ups both assembles a group and
// tells whether all four bytes were symbols.
constexpr unsigned char SKIP = 0x40;  // whitespace
constexpr unsigned char END = 0x41;   // '='
constexpr unsigned char BAD = 0x42;
constexpr std::uint32_t NOT_A_SYMBOL = 0x80000000u;

struct DecoderTables {
    std::array<unsigned char, 256> symbol_value{};
    std::array<std::array<std::uint32_t, 256>, 4> shifted{};
};

constexpr DecoderTables make_decoder_tables()
{
    DecoderTables tables;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (auto& value : tables.symbol_value) {
        value = BAD;
    }
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        tables.symbol_value[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    }
    for (const char c : {'\t', '\n', '\r', ' '}) {
        tables.symbol_value[static_cast<unsigned char>(c)] = SKIP;
    }
    tables.symbol_value['='] = END;
    for (int position = 0; position < 4; ++position) {
        for (int byte = 0; byte < 256; ++byte) {
            const unsigned char value = tables.symbol_value[static_cast<std::size_t>(byte)];
            tables.shifted[static_cast<std::size_t>(position)][static_cast<std::size_t>(byte)] =
                value < 64 ? static_cast<std::uint32_t>(value) << (18 - 6 * position) : NOT_A_SYMBOL;
        }
    }
    return tables;
}

constexpr DecoderTables decoder_tables = make_decoder_tables();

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

}  // namespace

std::string filter_installer_name(std::string_view filename)
{
    const auto cut = filename.find_last_of("/\\");
    if (cut != std::string_view::npos) {
        filename.remove_prefix(cut + 1);
    }
    std::string name;
    name.reserve(filename.size());
    for (const char c : filename) {
        if (is_name_char(static_cast<unsigned char>(c))) {
            name.push_back(c);
        }
    }
    const auto first = name.find_first_not_of('.');
    if (first == std::string::npos) {
        return {};
    }
    const auto last = name.find_last_not_of('.');
    return name.substr(first, last - first + 1);
}

Result<std::string> installer_name(std::string_view filename)
{
    std::string name = filter_installer_name(filename);
    if (name.empty() || name.size() > MAX_INSTALLER_NAME) {
        return make_error("bad installer name");
    }
    const std::string lower = to_ascii_lower(name);
    for (const auto& suffix : INSTALLER_SUFFIXES) {
        if (lower.ends_with(suffix.text)) {
            return name;
        }
    }
    return make_error("unsupported installer kind");
}

std::optional<std::size_t> decode_base64_lenient(std::string_view text, unsigned char* out)
{
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t length = text.size();
    const auto& values = decoder_tables.symbol_value;
    const auto& d0 = decoder_tables.shifted[0];
    const auto& d1 = decoder_tables.shifted[1];
    const auto& d2 = decoder_tables.shifted[2];
    const auto& d3 = decoder_tables.shifted[3];

    std::size_t i = 0;
    std::size_t written = 0;
    std::uint32_t pending = 0;  // the bits not yet written, in the low `pending_bits`
    int pending_bits = 0;
    for (;;) {
        // Fast path: whole groups of four symbols, while no bits are pending.
        // Any byte that is not a symbol sends us to the general path below,
        // which knows what whitespace, '=' and bad bytes mean.
        if (pending_bits == 0) {
            while (length - i >= 8) {
                const std::uint32_t a = d0[in[i]] | d1[in[i + 1]] | d2[in[i + 2]] | d3[in[i + 3]];
                const std::uint32_t b = d0[in[i + 4]] | d1[in[i + 5]] | d2[in[i + 6]] | d3[in[i + 7]];
                if ((a | b) & NOT_A_SYMBOL) {
                    break;
                }
                store_group(out + written, a);
                store_group(out + written + 3, b);
                written += 6;
                i += 8;
            }
            while (length - i >= 4) {
                const std::uint32_t a = d0[in[i]] | d1[in[i + 1]] | d2[in[i + 2]] | d3[in[i + 3]];
                if (a & NOT_A_SYMBOL) {
                    break;
                }
                store_group(out + written, a);
                written += 3;
                i += 4;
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
        } else if (value == END) {
            break;
        } else if (value == BAD) {
            return std::nullopt;
        }
        // SKIP: nothing to do.
    }
    return written;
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

std::int32_t update_percent(std::uint64_t received, std::uint64_t total)
{
    if (total == 0) {
        return -1;
    }
    // std::round rounds halves away from zero.
    const double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
    return static_cast<std::int32_t>(std::min(percent, 100.0));
}

LaunchKind launch_kind(std::string_view path)
{
    const std::string name = to_ascii_lower(to_utf8_lossy(final_component(path)));
    for (const auto& suffix : INSTALLER_SUFFIXES) {
        if (name.ends_with(suffix.text)) {
            return suffix.launch;
        }
    }
    // Begin admits only the kinds above; whatever else a path names goes to
    // the desktop's opener, as a package does.
    return LaunchKind::Opener;
}

LaunchPlan launch_plan(std::string_view path)
{
    const LaunchKind kind = launch_kind(path);
    switch (kind) {
    case LaunchKind::Installer:
        return {kind, {std::string(path), "/S", "/UPDATE", "/R"}};
    case LaunchKind::AppImage:
        return {kind, {std::string(path)}};
    case LaunchKind::Opener:
        break;
    }
    return {LaunchKind::Opener, {"xdg-open", std::string(path)}};
}

}  // namespace orvek::commands
