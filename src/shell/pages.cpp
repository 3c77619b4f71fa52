// The pages the shell serves itself on its own scheme: the program's
// compiled-in pages, expanded from Brotli as they are served, and the
// shell's own pages (a failed load, a crashed page).
#include <brotli/decode.h>

#include <cstring>

#include "shell/application.h"
#include "shell/defaults/pages/shell_page_server.h"

namespace orvek::shell {

namespace {

// Expands a whole Brotli stream without knowing its size beforehand. The result may be used only
// when `ok` is true, since a failed run still returns what was expanded up to then.
std::string expand_brotli(std::span<const unsigned char> compressed, bool& ok)
{
    std::string out;
    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    size_t available_in = compressed.size();
    const uint8_t* next_in = compressed.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // With no output space offered, the decoder keeps the output in its own buffer. The chunk
        // taken from it is valid only until the next decoder call, so it is appended at once.
        size_t available_out = 0;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, nullptr, nullptr);
        size_t size = 0;
        const uint8_t* chunk = BrotliDecoderTakeOutput(state, &size);
        out.append(reinterpret_cast<const char*>(chunk), size);
    }
    // Data that is cut short ends the loop asking for more input, and corrupt data ends it with an
    // error; both count as failure.
    ok = result == BROTLI_DECODER_RESULT_SUCCESS;
    BrotliDecoderDestroyInstance(state);
    return out;
}

}  // namespace

void Application::serve_page(WebKitURISchemeRequest* request, gpointer self)
{
    if (serve_shell_page(request))
        return;
    auto& app = *static_cast<Application*>(self);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    // Points into `parsed`, which therefore has to live as long as the host is compared.
    const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
    if (path.empty() || path == "/")
        path = "/index.html";

    for (const auto& page : app.m_config.pages) {
        if (page.path != path || !host || std::strcmp(host, app_host) != 0)
            continue;
        bool ok = false;
        std::string body = expand_brotli(page.compressed, ok);
        // A page that does not expand ends the search and is answered with the same not-found
        // error as an unknown path.
        if (!ok)
            break;
        // g_bytes_new copies the body, and the stream takes its own reference to the bytes, so
        // this one can be dropped straight away.
        auto* bytes = g_bytes_new(body.data(), body.size());
        auto* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
        std::string mime(page.mime_type);
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        // No content-security policy is added to compiled-in pages.
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        return;
    }
    g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page at %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
}

}  // namespace orvek::shell
