#include "base/blob.h"
#include "shell/internal.h"

namespace orvek::shell {

extern const Blob page_api_js;
extern const Blob relay_js;

std::string_view page_api_script()
{
    return page_api_js.text();
}
std::string_view relay_script()
{
    return relay_js.text();
}

}  // namespace orvek::shell
