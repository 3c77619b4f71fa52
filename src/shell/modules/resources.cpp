// The resources module: the registry of page-made resources and its one
// operation, close.
#include "shell/modules/resources.h"

#include <algorithm>

#include "shell/application.h"
#include "shell/modules/module.h"

namespace orvek::shell {

namespace modules {

namespace {

std::string unknown_resource_text(std::uint64_t rid)
{
    return "unknown resource " + std::to_string(rid);
}

}  // namespace

// Lock-free, as worker threads may reserve from the same budget. A failed exchange reloads `held`,
// so the limit is checked again against the fresh value before each new try.
bool ByteBudget::take(std::size_t bytes)
{
    auto held = m_held.load();
    do {
        // Testing `bytes` against the limit first keeps the subtraction from wrapping, and no sum
        // is formed that could overflow. With a limit of 100 and 70 held, 30 more passes (70 > 70
        // is false) and 31 is refused (70 > 69).
        if (bytes > m_limit || held > m_limit - bytes)
            return false;
    } while (!m_held.compare_exchange_weak(held, held + bytes));
    return true;
}

ByteReservation& ByteReservation::operator=(ByteReservation&& other) noexcept
{
    if (this != &other) {
        // The bytes held so far go back to their own budget before that pointer is overwritten;
        // zeroing `other` then keeps the same bytes from being given back twice.
        release();
        m_budget = std::move(other.m_budget);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

Result<ByteReservation> ByteReservation::make(std::shared_ptr<ByteBudget> budget, std::size_t bytes)
{
    ByteReservation reservation;
    reservation.m_budget = std::move(budget);
    // Growing from zero means a refusal leaves `m_bytes` at 0, so the reservation destroyed on
    // return gives nothing back.
    if (auto taken = reservation.resize(bytes); !taken)
        return std::move(taken).take_error();
    return reservation;
}

Result<void> ByteReservation::resize(std::size_t bytes)
{
    // A default-made or released reservation has no budget: it can only be resized to zero, and
    // any growth fails with a limit of 0 in the text.
    if (!m_budget) {
        if (bytes == 0)
            return {};
        return make_error(byte_budget_text(0));
    }
    // Only the difference moves: going from 100 to 160 takes 60, and from 160 to 40 gives back
    // 120. `m_bytes` changes only once the budget has agreed.
    if (bytes > m_bytes) {
        if (!m_budget->take(bytes - m_bytes))
            return make_error(byte_budget_text(m_budget->limit()));
    } else {
        m_budget->give(m_bytes - bytes);
    }
    m_bytes = bytes;
    return {};
}

void ByteReservation::release()
{
    if (m_budget && m_bytes)
        m_budget->give(m_bytes);
    m_bytes = 0;
    m_budget.reset();
}

std::string byte_budget_text(std::size_t limit)
{
    return "resources would hold more than " + std::to_string(limit) + " bytes";
}

Resources::~Resources()
{
    // The list is emptied before any resource is destroyed, so a destructor that calls back in
    // finds no half-dead entries.
    std::vector<std::unique_ptr<Resource>> doomed;
    for (auto& entry : m_entries)
        doomed.push_back(std::move(entry.resource));
    m_entries.clear();
    destroy(std::move(doomed));
}

Result<std::uint64_t> Resources::add(const Window& window, std::string_view token, std::unique_ptr<Resource> resource)
{
    const auto held = std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
        return entry.window == &window && entry.token == token;
    });
    // The count is taken before adding, so the 1000th resource is accepted and the next refused; a
    // refused resource is destroyed with the parameter.
    if (held >= static_cast<std::ptrdiff_t>(max_resources_per_document))
        return make_error("too many resources");
    // The counter is shared by all documents and never goes back, so a rid kept after a close does
    // not come to name a newer resource.
    const auto rid = m_next_rid++;
    m_entries.push_back({rid, &window, std::string(token), std::move(resource)});
    return rid;
}

Result<std::reference_wrapper<Resource>> Resources::find_any(const Window& window, std::string_view token,
                                                             std::uint64_t rid) const
{
    for (const auto& entry : m_entries) {
        if (entry.rid == rid && entry.window == &window && entry.token == token)
            return std::ref(*entry.resource);
    }
    return make_error(unknown_resource_text(rid));
}

Result<void> Resources::close(const Window& window, std::string_view token, std::uint64_t rid)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
        return entry.rid == rid && entry.window == &window && entry.token == token;
    });
    if (it == m_entries.end())
        return make_error(unknown_resource_text(rid));
    // The resource leaves the list before it dies, as its destructor may change `m_entries` and
    // invalidate `it`.
    std::vector<std::unique_ptr<Resource>> doomed;
    doomed.push_back(std::move(it->resource));
    m_entries.erase(it);
    destroy(std::move(doomed));
    return {};
}

std::shared_ptr<ByteBudget> Resources::budget(const Window& window, std::string_view token)
{
    for (const auto& entry : m_budgets) {
        if (entry.window == &window && entry.token == token)
            return entry.budget;
    }
    auto made = std::make_shared<ByteBudget>();
    m_budgets.push_back({&window, std::string(token), made});
    return made;
}

void Resources::release_window(const Window& window)
{
    // Budgets can go before the resources charged to them, since each reservation shares ownership
    // of its budget and can still give its bytes back.
    std::erase_if(m_budgets, [&](BudgetEntry& entry) {
        if (entry.window != &window)
            return false;
        // Work still holding the budget learns through this flag that its document has gone; a
        // later call to `budget` makes a fresh one.
        entry.budget->mark_gone();
        return true;
    });
    std::vector<std::unique_ptr<Resource>> doomed;
    std::erase_if(m_entries, [&](Entry& entry) {
        if (entry.window != &window)
            return false;
        doomed.push_back(std::move(entry.resource));
        return true;
    });
    destroy(std::move(doomed));
}

void Resources::destroy(std::vector<std::unique_ptr<Resource>> doomed)
{
    // Newest first, so that a resource made from another (a tray icon showing
    // a menu) goes before what it was made from.
    while (!doomed.empty())
        doomed.pop_back();
}

Resources& resources_of(Application& app)
{
    return app.state().get_or_create<Resources>();
}

namespace {

Result<void> close(Window& window, std::string_view token, std::uint64_t rid)
{
    return resources_of(window.app()).close(window, token, rid);
}

}  // namespace

std::span<const Operation> resources_operations()
{
    static const std::vector<Operation> operations = {
        operation("close", close, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}),
    };
    return operations;
}

}  // namespace modules

void release_document_resources(Window& window)
{
    // Looked up without creating, so a window whose pages made no resources does not bring the
    // registry into being.
    if (auto* resources = window.app().state().try_get<modules::Resources>())
        resources->release_window(window);
}

}  // namespace orvek::shell
