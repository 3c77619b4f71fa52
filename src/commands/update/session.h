// The self-update: a download streamed in by the page, then the hand-off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/update/slot.h"
#include "shell/app_handle.h"

namespace orvek::commands {

Result<std::string> update_begin(UpdateSlot& slot, const std::string& filename, std::optional<std::uint64_t> total);
// The same with the release keys given rather than compiled in. With keys the
// download is hashed as its chunks arrive, so that install can check a
// prehashed signature without reading the file again.
Result<std::string> update_begin_with_keys(UpdateSlot& slot, const std::string& filename,
                                           std::optional<std::uint64_t> total, std::string_view public_keys);
Result<std::uint64_t> update_chunk(const shell::AppHandle& app, UpdateSlot& slot, std::string_view data);
// `signature` is only read by builds with update public keys.
Result<std::string> update_install(const shell::AppHandle& app, UpdateSlot& slot,
                                   const std::optional<std::string>& signature);
// The same with the release keys given rather than compiled in (a key list as
// parse_key_list reads it; empty for no verification). A name of its own, not
// an overload, so that the command table can take install's address.
Result<std::string> update_install_with_keys(const shell::AppHandle& app, UpdateSlot& slot,
                                             const std::optional<std::string>& signature, std::string_view public_keys);

// The signature check that install runs when keys are configured, on a copy
// of the session taken under the slot's lock. It opens the file inside the
// private directory; when the file is still exactly what the chunks wrote, a
// prehashed signature is checked against the session's running hash, and
// otherwise the file is read and hashed through that descriptor.
Result<void> check_download_signature(const DownloadSession& session, const std::optional<std::string>& signature,
                                      std::string_view public_keys);

}  // namespace orvek::commands
