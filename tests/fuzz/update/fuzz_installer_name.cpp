// The installer-name filter: whatever the page sends, an accepted name obeys
// every rule on its own terms, and the answer agrees with a plain restatement
// of the cut, filter and trim.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/update/rules.h"

namespace {

// Aborts instead of using assert, so a broken rule stops the run even where NDEBUG is defined.
void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool allowed(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '_';
}

std::string reference_filter(std::string_view filename)
{
    // Without a separator the whole input is kept. Both slashes cut, so "a/b\c.exe" gives "c.exe",
    // and a trailing separator leaves nothing.
    std::string_view last = filename;
    // The index stays one past the byte examined, so the unsigned counter ends at 0 without
    // wrapping.
    for (std::size_t i = filename.size(); i > 0; --i) {
        if (filename[i - 1] == '/' || filename[i - 1] == '\\') {
            last = filename.substr(i);
            break;
        }
    }
    std::string kept;
    for (const char c : last) {
        if (allowed(c)) {
            kept += c;
        }
    }
    // Dots are trimmed only after filtering, since a dropped byte can expose one: " .a.exe"
    // becomes ".a.exe", then "a.exe".
    while (!kept.empty() && kept.front() == '.') {
        kept.erase(kept.begin());
    }
    while (!kept.empty() && kept.back() == '.') {
        kept.pop_back();
    }
    return kept;
}

bool has_installer_suffix(const std::string& name)
{
    std::string lower;
    for (const char c : name) {
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    for (const std::string_view suffix : {".exe", ".msi", ".appimage", ".deb"}) {
        // The size test comes first because the subtraction would wrap for a name shorter than the
        // suffix.
        if (lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view filename(reinterpret_cast<const char*>(data), size);
    const std::string expected = reference_filter(filename);
    check(orvek::commands::filter_installer_name(filename) == expected);

    const auto name = orvek::commands::installer_name(filename);
    if (!name.ok()) {
        const std::string& error = name.error().message;
        // An empty or overlong name is reported ahead of its kind: 129 letters give "bad installer
        // name", while ".exe" trims to "exe" and is unsupported.
        const bool bad_name = expected.empty() || expected.size() > 128;
        check(error == (bad_name ? "bad installer name" : "unsupported installer kind"));
        // A refusal over the kind must be earned, so a well-formed name with a known suffix cannot
        // be turned away.
        check(bad_name || !has_installer_suffix(expected));
        return 0;
    }
    const std::string& accepted = *name;
    check(accepted == expected);
    check(!accepted.empty() && accepted.size() <= 128);
    // front() and back() need the non-empty check above.
    check(accepted.front() != '.' && accepted.back() != '.');
    for (const char c : accepted) {
        check(allowed(c));
    }
    check(has_installer_suffix(accepted));
    // Nothing of it can climb out of the download directory.
    check(accepted != "." && accepted != ".." && accepted.find('/') == std::string::npos);
    return 0;
}
