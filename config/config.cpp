/*
 * Gathers the compiled-in pages into one table, exposed as a span.
 */
#include "config/pages.h"

namespace orvek::config {

namespace {

const CompiledPage pages[] = {
    {"/index.html", "text/html", page_index_html.bytes()},
};

}  // namespace

// The header's extern declaration gives this const external linkage.
const std::span<const CompiledPage> compiled_pages = pages;

}  // namespace orvek::config
