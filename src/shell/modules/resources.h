// Resources: images, menus and tray icons that pages make, each named by a
// number (its rid) and owned by the document that made it. A document
// reaches only its own resources; they are released when it goes away (a
// navigation, a reload, its window closing) or when it closes them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace orvek::shell {

class Application;
class Window;

namespace modules {

// How many resources one document may hold at a time.
inline constexpr std::size_t max_resources_per_document = 1000;
// How many bytes one document's resources may hold together: decoded
// pixels, menus, tray icons, and encoded images while they are decoded.
inline constexpr std::size_t max_bytes_per_document = 256ull * 1024 * 1024;

// The bytes one document's resources hold, against its bound. Work off the
// main loop reserves from it too (a decode, as soon as it knows its size),
// so it counts atomically; such work may keep it after its document has
// gone, and asks it whether it has.
class ByteBudget {
public:
    explicit ByteBudget(std::size_t limit = max_bytes_per_document) : m_limit(limit) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    std::size_t held() const { return m_held.load(); }
    std::size_t limit() const { return m_limit; }
    bool gone() const { return m_gone.load(); }
    void mark_gone() { m_gone.store(true); }

private:
    friend class ByteReservation;
    bool take(std::size_t bytes);
    void give(std::size_t bytes) { m_held.fetch_sub(bytes); }

    const std::size_t m_limit;
    std::atomic<std::size_t> m_held{0};
    std::atomic<bool> m_gone{false};
};

// Bytes taken from a budget, given back when the reservation goes. A
// resource holds its reservation, so its bytes return when it is closed or
// its document goes.
class ByteReservation {
public:
    ByteReservation() = default;
    ByteReservation(ByteReservation&& other) noexcept
        : m_budget(std::move(other.m_budget)), m_bytes(std::exchange(other.m_bytes, 0))
    {}
    ByteReservation& operator=(ByteReservation&& other) noexcept;
    ~ByteReservation() { release(); }

    // Takes `bytes` from `budget`, or fails with the budget's error text
    // and takes nothing.
    static Result<ByteReservation> make(std::shared_ptr<ByteBudget> budget, std::size_t bytes);
    // Grows or shrinks to `bytes`; a growth the budget cannot hold fails
    // and leaves the reservation as it was.
    Result<void> resize(std::size_t bytes);
    std::size_t bytes() const { return m_bytes; }
    void release();

private:
    std::shared_ptr<ByteBudget> m_budget;
    std::size_t m_bytes = 0;
};

// The text of a call refused because its document's budget cannot hold it.
std::string byte_budget_text(std::size_t limit = max_bytes_per_document);

class Resource {
public:
    virtual ~Resource() = default;

    // The bytes this resource holds; they go back with it.
    ByteReservation& bytes() { return m_bytes; }
    void hold(ByteReservation bytes) { m_bytes = std::move(bytes); }

private:
    ByteReservation m_bytes;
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

    // The byte budget of the document `token` of `window`, made on first
    // use. It is marked gone with its document.
    std::shared_ptr<ByteBudget> budget(const Window& window, std::string_view token);
    // Takes `bytes` from that document's budget, or fails with
    // byte_budget_text(). Hand the reservation to the resource it is for
    // (Resource::hold), or keep it beside it.
    Result<ByteReservation> reserve(const Window& window, std::string_view token, std::size_t bytes)
    {
        return ByteReservation::make(budget(window, token), bytes);
    }

    // Releases every resource of every document of `window`.
    void release_window(const Window& window);

    std::size_t size() const { return m_entries.size(); }

private:
    struct BudgetEntry {
        const Window* window;
        std::string token;
        std::shared_ptr<ByteBudget> budget;
    };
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
    std::vector<BudgetEntry> m_budgets;
    std::uint64_t m_next_rid = 1;
};

// The application's resources, made on first use.
Resources& resources_of(Application& app);

}  // namespace modules

// Called when a window's document is replaced or the window goes: its
// resources go with it.
void release_document_resources(Window& window);

}  // namespace orvek::shell
