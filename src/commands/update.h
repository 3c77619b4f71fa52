// The self-update: a download streamed in by the page, then the hand-off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/update_slot.h"
#include "shell/app_handle.h"

namespace orvek::commands {

Result<std::string> orvek_update_begin(UpdateSlot& slot, const std::string& filename, std::optional<std::uint64_t> total);
Result<std::uint64_t> orvek_update_chunk(const shell::AppHandle& app, UpdateSlot& slot, std::string_view data);
// `signature` is only read by builds with update public keys.
Result<std::string> orvek_update_install(const shell::AppHandle& app, UpdateSlot& slot,
                                         const std::optional<std::string>& signature);
// The same with the release keys given rather than compiled in (a key list as
// parse_key_list reads it; empty for no verification). A name of its own, not
// an overload, so that the command table can take install's address.
Result<std::string> orvek_update_install_with_keys(const shell::AppHandle& app, UpdateSlot& slot,
                                                   const std::optional<std::string>& signature,
                                                   std::string_view public_keys);

}  // namespace orvek::commands
