/*
 * Maps the shell's own pages to addresses and back, and fills their shared HTML template. One
 * table ties each page to its path and to the word the template receives as its kind, so building
 * an address, recognizing one and rendering agree. Addresses are parsed first and then compared by
 * scheme, host and path.
 */
#include "shell/defaults/pages/shell_pages.h"

#include <array>

#include "base/blob.h"
#include "shell/bridge/access.h"
#include "shell/defaults/pages/html_text.h"
#include "url/url.h"

namespace orvek::shell {

extern const Blob shell_page_html;

namespace {

struct PageName {
    ShellPage page;
    std::string_view path;
    std::string_view kind;  // the class that shows the page's own text
};

constexpr std::array<PageName, 6> page_names = {{
    {ShellPage::Unreachable, "/unreachable", "unreachable"},
    {ShellPage::Certificate, "/certificate", "certificate"},
    {ShellPage::Crashed, "/crashed", "crashed"},
    {ShellPage::Foreign, "/foreign", "foreign"},
    {ShellPage::ProxyPassword, "/proxy-password", "proxy-password"},
    {ShellPage::ServerPassword, "/server-password", "server-password"},
}};

// A page missing from the table would get the first row, so a new ShellPage value needs a row of
// its own.
const PageName& name_of(ShellPage page)
{
    for (const auto& name : page_names) {
        if (name.page == page)
            return name;
    }
    return page_names[0];
}

// The path of a URI on the shell pages' host, or nothing.
std::optional<std::string> shell_path(std::string_view uri)
{
    const auto url = url::parse(uri);
    // An explicit port makes it a different address, even on the right host.
    if (!url || url->scheme() != local_pages_scheme || url->hostname() != shell_pages_host || url->port_number())
        return std::nullopt;
    return url->pathname();
}

}  // namespace

std::string shell_page_uri(ShellPage page)
{
    return std::string(local_pages_scheme) + "://" + shell_pages_host + std::string(name_of(page).path);
}

std::optional<ShellPage> shell_page_of(std::string_view uri)
{
    const auto path = shell_path(uri);
    if (!path)
        return std::nullopt;
    for (const auto& name : page_names) {
        if (name.path == *path)
            return name.page;
    }
    return std::nullopt;
}

bool is_shell_pages_uri(std::string_view uri)
{
    return shell_path(uri).has_value();
}

// "/retry" has no row in the table: is_shell_pages_uri accepts it, while shell_page_of finds no
// page.
bool is_retry_uri(std::string_view uri)
{
    const auto path = shell_path(uri);
    return path && *path == "/retry";
}

std::string render_shell_page(ShellPage page, std::string_view title, std::string_view detail, std::string_view address)
{
    // The keys must match the template's slot names, since a slot without a match is left empty.
    const std::array<TemplateValue, 4> values = {{
        {"title", title},
        {"kind", name_of(page).kind},
        {"detail", detail},
        {"address", address},
    }};
    return render_template(shell_page_html.text(), values);
}

}  // namespace orvek::shell
