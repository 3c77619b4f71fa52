#include "config/pages.h"

namespace orvek::config {

// Every page compiled in from the page directory, by its path from the
// directory root.
const CompiledPage compiled_pages[] = {
    {"/index.html", "text/html", page_index_html},
};
const std::size_t compiled_page_count = sizeof(compiled_pages) / sizeof(compiled_pages[0]);

}  // namespace orvek::config
