#pragma once

#include <glib-object.h>

#include <utility>

namespace kit::gtk {

// Owns one reference to a GObject and drops it when it goes away.
template<typename T>
class GObjectHandle {
public:
    GObjectHandle() = default;
    // Takes over a reference the caller owns (a *_new result, a transfer-full return).
    static GObjectHandle adopt(T* object)
    {
        GObjectHandle handle;
        handle.m_object = object;
        return handle;
    }
    // Adds a reference of its own.
    static GObjectHandle retain(T* object)
    {
        if (object)
            g_object_ref(object);
        return adopt(object);
    }

    GObjectHandle(const GObjectHandle& other)
        : m_object(other.m_object)
    {
        if (m_object)
            g_object_ref(m_object);
    }
    GObjectHandle(GObjectHandle&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    GObjectHandle& operator=(GObjectHandle other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GObjectHandle() { reset(); }

    T* get() const { return m_object; }
    // Gives up the reference without dropping it: for handing it to a C callback, which
    // adopts it back.
    [[nodiscard]] T* release() { return std::exchange(m_object, nullptr); }
    explicit operator bool() const { return m_object != nullptr; }
    void reset()
    {
        if (auto* object = std::exchange(m_object, nullptr))
            g_object_unref(object);
    }

private:
    T* m_object { nullptr };
};

}
