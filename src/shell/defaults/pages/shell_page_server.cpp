#include "shell/defaults/pages/shell_page_server.h"

#include "shell/defaults/pages/shell_pages.h"
#include "shell/defaults/web_view_defaults.h"

namespace orvek::shell {

bool serve_shell_page(WebKitURISchemeRequest* request)
{
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !is_shell_pages_uri(uri))
        return false;
    const auto page = shell_page_of(uri);
    auto* web_view = webkit_uri_scheme_request_get_web_view(request);
    auto* defaults = web_view ? WebViewDefaults::of(web_view) : nullptr;
    // A shell page exists only while the shell shows it, in the view that
    // shows it; nothing about it comes from the address.
    const auto detail = page && defaults ? defaults->recovery().detail_for(*page) : std::nullopt;
    if (!detail) {
        g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page at %s", uri);
        webkit_uri_scheme_request_finish_error(request, error);
        return true;
    }
    const std::string body =
        render_shell_page(*page, defaults->title(), *detail, defaults->recovery().address_for(*page));
    g_autoptr(GBytes) bytes = g_bytes_new(body.data(), body.size());
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(response, "text/html");
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The page runs no script and loads nothing; its one form goes back to
    // the shell through the page's one frame, and the shell takes that
    // navigation over.
    soup_message_headers_append(headers, "Content-Security-Policy",
                                "default-src 'none'; style-src 'unsafe-inline'; form-action orvek:; frame-src orvek:; "
                                "base-uri 'none'; frame-ancestors 'none'");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    return true;
}

}  // namespace orvek::shell
