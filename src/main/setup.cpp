/*
 * Describes the panel window to the shell from a resolved address and a title, once the state its
 * commands share is registered.
 */
#include "main/setup.h"

#include <memory>

#include "base/blob.h"
#include "commands/speech/speech.h"
#include "commands/update/slot.h"

namespace orvek::main {

extern const Blob desktop_bridge_js;

std::string_view desktop_bridge_script()
{
    return desktop_bridge_js.text();
}

Result<void> setup_panel(shell::App& app, const PanelAddress& address, std::string_view title)
{
    // In place before any page exists, so every update and speech command
    // finds its state.
    app.manage(std::make_unique<commands::UpdateSlot>());
    app.manage(std::make_unique<commands::SpeechState>());

    shell::WindowDescription window;
    window.label = "main";
    // A placeholder such as "index.html" goes as a compiled page, which the shell expands to its
    // own scheme and "/index.html"; an external URL is loaded unchanged.
    window.address_kind = address.kind == PanelAddress::Kind::External
        ? shell::WindowDescription::AddressKind::External
        : shell::WindowDescription::AddressKind::CompiledPage;
    window.address = address.address;
    window.title = std::string(title);
    window.width = 1280;
    window.height = 800;
    window.min_width = 480;
    window.min_height = 360;
    window.maximized = true;
    // Runs at document start, after the shell's relay and page API, and not in embedded frames.
    window.scripts.push_back({desktop_bridge_script(), shell::PageScript::Frames::TopOnly});
    // On success during setup the shell keeps this description, to open the same window for later
    // launches.
    return app.create_window(window);
}

}  // namespace orvek::main
