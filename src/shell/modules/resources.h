// Resources: images, menus and tray icons that pages make, each named by a
// number (its rid) and owned by the document that made it. A document
// reaches only its own resources; they are released when it goes away (a
// navigation, a reload, its window closing) or when it closes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvek::shell {

class Application;
class Window;

namespace modules {

// How many resources one document may hold at a time.
inline constexpr std::size_t max_resources_per_document = 1000;

class Resource {
public:
    virtual ~Resource() = default;
};

class Resources {
public:
    Resources() = default;
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;
    ~Resources();

    // Takes `resource` over for the document `token` of `window` and answers
    // its rid, or an error when the document already holds its most.
    Result<std::uint64_t> add(const Window& window, std::string_view token, std::unique_ptr<Resource> resource);

    // The resource `rid` of that document, as a T. An id that was never given
    // out, one already released and one of another document all give the
    // same text, so a page learns nothing of resources that are not its own.
    template <typename T>
    Result<std::reference_wrapper<T>> find(const Window& window, std::string_view token, std::uint64_t rid,
                                           std::string_view kind) const
    {
        auto found = find_any(window, token, rid);
        if (!found)
            return std::move(found).take_error();
        if (auto* typed = dynamic_cast<T*>(&found->get()))
            return std::ref(*typed);
        return make_error("resource " + std::to_string(rid) + " is not " + std::string(kind));
    }

    Result<void> close(const Window& window, std::string_view token, std::uint64_t rid);

    // Releases every resource of every document of `window`.
    void release_window(const Window& window);

    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::uint64_t rid;
        const Window* window;
        std::string token;
        std::unique_ptr<Resource> resource;
    };

    Result<std::reference_wrapper<Resource>> find_any(const Window& window, std::string_view token,
                                                      std::uint64_t rid) const;
    // Destroys resources outside the list: a resource going may call back
    // into the list (a menu telling its tray icon it is gone).
    static void destroy(std::vector<std::unique_ptr<Resource>> doomed);

    std::vector<Entry> m_entries;
    std::uint64_t m_next_rid = 1;
};

// The application's resources, made on first use.
Resources& resources_of(Application& app);

}  // namespace modules

// Called when a window's document is replaced or the window goes: its
// resources go with it.
void release_document_resources(Window& window);

}  // namespace orvek::shell
