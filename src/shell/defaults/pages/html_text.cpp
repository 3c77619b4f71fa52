/*
 * Fills HTML templates in a single pass from left to right, escaping each value as it is written
 * to the output, which is never scanned again.
 */
#include "shell/defaults/pages/html_text.h"

namespace orvek::shell {

std::string html_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string render_template(std::string_view text, std::span<const TemplateValue> values)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto open = text.find("{{", at);
        // With no "{{" left, close becomes npos as well, so one test covers both cases. An opening
        // without its "}}" is copied as plain text.
        const auto close = open == std::string_view::npos ? open : text.find("}}", open + 2);
        if (close == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, open - at));
        const auto name = text.substr(open + 2, close - open - 2);
        // The first pair with the name wins. Names match exactly, blanks included: "{{ title }}"
        // does not find "title".
        for (const auto& [key, value] : values) {
            if (key == name) {
                out += html_escape(value);
                break;
            }
        }
        at = close + 2;
    }
    return out;
}

}  // namespace orvek::shell
