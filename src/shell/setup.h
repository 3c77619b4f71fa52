// The application as the program's setup and the shell's own parts see it:
// the compiled configuration, the description a window is created from, and
// what the setup hook may do.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/blob.h"
#include "base/result.h"
#include "shell/app_handle.h"
#include "shell/bridge/invoke.h"
#include "shell/state.h"

namespace orvek::shell {

using orvek::CompiledPage;

struct Config {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;  // also names the site-data directory
    std::span<const CompiledPage> pages;
    std::span<const unsigned char> window_icon_rgba;  // straight alpha, rows from the top
    int window_icon_size = 0;
    std::string_view access_rules_json;
    std::string_view panel_url;
    std::string_view product_domain;
    std::string_view packaging = "unpackaged";  // how the program was shipped, as the app module reports it
};

// A script run at document start of the pages of a web view.
struct PageScript {
    enum class Frames { TopOnly, All };
    std::string_view source;
    Frames frames = Frames::TopOnly;
};

// Everything a window with one web view is created from.
struct WindowDescription {
    enum class AddressKind { External, CompiledPage };
    std::string label;
    AddressKind address_kind = AddressKind::External;
    std::string address;  // an absolute URL, or the path of a compiled page such as "index.html"
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool maximized = false;
    std::vector<PageScript> scripts;
};

class Application;

// The application as the setup hook sees it.
class App {
public:
    virtual ~App() = default;
    virtual StateRegistry& state() = 0;
    virtual Result<void> create_window(const WindowDescription& description) = 0;
    virtual AppHandle handle() = 0;

    template <typename T>
    bool manage(std::unique_ptr<T> value)
    {
        return state().manage(std::move(value));
    }
};

using SetupHook = std::function<Result<void>(App&)>;

// Why building the application failed: the toolkit did not start, the
// setup hook failed (with its own error), or anything else.
struct BuildFailure {
    enum class Stage { Toolkit, Setup, Other };
    Stage stage;
    std::string description;
};

}  // namespace orvek::shell
