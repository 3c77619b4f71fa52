// The shell's own pages are templates filled natively when they are served:
// every value is escaped for HTML, and the template is read once, so a value
// can never add markup or a slot of its own.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvek::shell {

// The text with &, <, >, " and ' written as character references, safe in
// element content and in quoted attribute values alike.
std::string html_escape(std::string_view text);

using TemplateValue = std::pair<std::string_view, std::string_view>;

// The template with each "{{name}}" replaced by the escaped value of that
// name. A slot with no value is left empty; values are never read again for
// slots, so a value that holds "{{name}}" stays as it is.
std::string render_template(std::string_view text, std::span<const TemplateValue> values);

}  // namespace orvek::shell
