// What the build compiled in besides the settings of config.h.
#pragma once

#include <cstddef>

#include "base/blob.h"

namespace orvek::config {

// A page of the page directory, stored Brotli-compressed.
struct CompiledPage {
    const char* path;  // from the directory root, with a leading "/"
    const char* mime_type;
    const Blob& compressed;
};

extern const Blob page_index_html;
extern const CompiledPage compiled_pages[];
extern const std::size_t compiled_page_count;

// 32 x 32 straight-alpha RGBA, rows from the top: 4,096 bytes.
extern const Blob window_icon_rgba;

// The access rules, as the JSON text of config/access.json.
extern const Blob access_rules_json;

}  // namespace orvek::config
