// The pages the shell shows on its own: a failed load of the panel or of
// another site, and a page whose web process kept ending. They are served under a host of the shell's scheme
// that the access rules do not admit, so they reach nothing a remote page
// could not, and they take no parameters: what they say about the failure
// is kept natively and filled in, escaped, when they are served.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvek::shell {

inline constexpr char shell_pages_host[] = "shell";

enum class ShellPage {
    Unreachable,  // the panel's server could not be reached
    Certificate,  // the server's certificate is not valid
    Crashed,  // the web process ended again and again
    Foreign,  // a page of another site than the panel's could not be loaded
    ProxyPassword,  // the proxy asks for a password that was not given
    ServerPassword,  // so does the panel's server
};

// "orvek://shell/unreachable" and so on.
std::string shell_page_uri(ShellPage page);
// Which shell page a URI names, if any.
std::optional<ShellPage> shell_page_of(std::string_view uri);
// Whether a URI is on the shell pages' host at all.
bool is_shell_pages_uri(std::string_view uri);
// The address the pages' "try again" button goes to; the shell takes the
// navigation over instead of loading it.
bool is_retry_uri(std::string_view uri);

// The page as HTML, with the window's title, a short second line about the
// failure (the engine's own words, which may be empty) and, on the foreign
// page, the address that failed.
std::string render_shell_page(ShellPage page, std::string_view title, std::string_view detail,
                              std::string_view address = {});

}  // namespace orvek::shell
