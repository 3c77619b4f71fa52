// Shared application state, found by its type. Values live as long as the
// registry (the application), so references handed out stay valid.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace orvek::shell {

class StateRegistry {
public:
    // Keeps the first value registered for T; a later registration of the
    // same type changes nothing. Answers whether the value was new.
    template <typename T>
    bool manage(std::unique_ptr<T> value)
    {
        const std::type_index key(typeid(T));
        if (m_values.contains(key))
            return false;
        m_values.emplace(key, Holder(value.release(), [](void* p) { delete static_cast<T*>(p); }));
        return true;
    }

    // The value of type T, made by its default constructor when nothing of
    // that type has been registered yet.
    template <typename T>
    T& get_or_create()
    {
        if (T* value = try_get<T>())
            return *value;
        auto made = std::make_unique<T>();
        T& value = *made;
        manage(std::move(made));
        return value;
    }

    // Null when nothing of that type has been registered.
    template <typename T>
    T* try_get() const
    {
        auto it = m_values.find(std::type_index(typeid(T)));
        return it == m_values.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    using Holder = std::unique_ptr<void, void (*)(void*)>;
    std::unordered_map<std::type_index, Holder> m_values;
};

}  // namespace orvek::shell
