/*
 * Exposes the text of scripts embedded as blobs through string views; the bench relay exists only
 * where ORVEK_BENCH_HOOKS is defined.
 */
#include "base/blob.h"
#include "shell/application.h"

namespace orvek::shell {

extern const Blob page_api_js;
extern const Blob relay_js;
#ifdef ORVEK_BENCH_HOOKS
extern const Blob bench_relay_js;
#endif

std::string_view page_api_script()
{
    return page_api_js.text();
}
std::string_view relay_script()
{
    return relay_js.text();
}
#ifdef ORVEK_BENCH_HOOKS
std::string_view bench_relay_script()
{
    return bench_relay_js.text();
}
#endif

}  // namespace orvek::shell
