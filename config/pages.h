// What the build compiled in besides the settings of config.h.
#pragma once

#include <cstddef>
#include <span>

#include "base/blob.h"

namespace orvek::config {

extern const Blob page_index_html;
// Every page of the page directory, by its path from the directory root.
extern const std::span<const CompiledPage> compiled_pages;

// 32 x 32 straight-alpha RGBA, rows from the top: 4,096 bytes.
extern const Blob window_icon_rgba;

// The access rules, as the JSON text of config/access.json.
extern const Blob access_rules_json;

}  // namespace orvek::config
