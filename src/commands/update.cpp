/*
 * Answers the self-update's begin, chunk and install calls with an error at once; the arguments
 * are unnamed and unread, so the slot passed in stays unchanged.
 */
#include "commands/update.h"

namespace orvek::commands {

Result<std::string> orvek_update_begin(UpdateSlot&, const std::string&, std::optional<std::uint64_t>) { return make_error("not built yet"); }
Result<std::uint64_t> orvek_update_chunk(const shell::AppHandle&, UpdateSlot&, std::string_view) { return make_error("not built yet"); }
Result<std::string> orvek_update_install(const shell::AppHandle&, UpdateSlot&, const std::optional<std::string>&) { return make_error("not built yet"); }

}  // namespace orvek::commands
