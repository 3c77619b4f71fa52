// One owner for every GObject: a move-only holder that either adopts a
// reference the caller already owns or sinks a floating one.
#pragma once

#include <glib-object.h>

#include <utility>

namespace orvek::shell {

template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_ptr, nullptr));
        return *this;
    }
    ~GObjectPtr() { reset(); }

    // Takes over a reference the caller owns (the result of a *_new function).
    static GObjectPtr adopt(T* ptr)
    {
        GObjectPtr result;
        result.m_ptr = ptr;
        return result;
    }
    // Owns a floating reference by sinking it, or adds a reference.
    static GObjectPtr sink(T* ptr)
    {
        GObjectPtr result;
        result.m_ptr = ptr ? static_cast<T*>(g_object_ref_sink(ptr)) : nullptr;
        return result;
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    T* release() { return std::exchange(m_ptr, nullptr); }

    void reset(T* ptr = nullptr)
    {
        if (auto* old = std::exchange(m_ptr, ptr))
            g_object_unref(old);
    }

private:
    T* m_ptr = nullptr;
};

}  // namespace orvek::shell
