#include "shell/defaults/menu/spelling_rules.h"

#include <algorithm>
#include <optional>

namespace orvek::shell {

namespace {

// "fa_IR.UTF-8@modifier" without its code set and modifier: "fa_IR".
std::string_view locale_tag(std::string_view name)
{
    return name.substr(0, name.find_first_of(".@"));
}

// "fa_IR" and "fa-IR" give "fa".
std::string_view language_of(std::string_view tag)
{
    return tag.substr(0, tag.find_first_of("_-"));
}

bool same_tag(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] == '-' ? '_' : a[i];
        const char y = b[i] == '-' ? '_' : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// The region a language is taken in where the locale names none of its
// own: Persian as written in Iran, English as in the United States, any
// other as in the country of its own name (de_DE, fr_FR).
std::string default_region(std::string_view language)
{
    if (language == "fa")
        return "fa_IR";
    if (language == "en")
        return "en_US";
    std::string tag(language);
    tag += '_';
    for (const char c : language)
        tag += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return tag;
}

// The installed dictionary for `tag`: the tag itself, then its language in
// its default region, then the bare language, then the first of the
// language's other regions in the order of their tags.
std::optional<std::string> dictionary_for(std::string_view tag, std::span<const std::string> installed)
{
    auto find = [&](std::string_view wanted) -> std::optional<std::string> {
        for (const auto& dictionary : installed) {
            if (same_tag(dictionary, wanted))
                return dictionary;
        }
        return std::nullopt;
    };
    const std::string_view language = language_of(tag);
    if (auto exact = find(tag))
        return exact;
    if (auto usual = find(default_region(language)))
        return usual;
    if (auto bare = find(language))
        return bare;
    std::optional<std::string> first;
    for (const auto& dictionary : installed) {
        if (language_of(dictionary) == language && (!first || dictionary < *first))
            first = dictionary;
    }
    return first;
}

}  // namespace

std::vector<std::string> spelling_languages(std::span<const std::string> language_names,
                                            std::span<const std::string> installed)
{
    std::vector<std::string> chosen;
    auto add = [&](std::string_view tag) {
        const std::string_view language = language_of(tag);
        if (language.empty() || language == "C" || language == "POSIX")
            return;
        const bool have_language = std::any_of(chosen.begin(), chosen.end(), [&](const std::string& dictionary) {
            return language_of(dictionary) == language;
        });
        if (have_language)
            return;
        if (auto dictionary = dictionary_for(tag, installed))
            chosen.push_back(std::move(*dictionary));
    };
    for (const auto& name : language_names)
        add(locale_tag(name));
    add(default_region("fa"));
    add(default_region("en"));
    return chosen;
}

}  // namespace orvek::shell
