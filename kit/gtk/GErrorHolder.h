#pragma once

#include <glib.h>

namespace kit::gtk {

// Owns the GError a GLib call reports through its GError** parameter:
//     GErrorHolder error;
//     if (!g_application_register(application, nullptr, error.outPointer()))
//         g_printerr("%s\n", error.message());
class GErrorHolder {
public:
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    ~GErrorHolder() { reset(); }

    // The out-parameter for one call. GLib requires it to point at no error, so an error
    // left from an earlier call is freed first.
    GError** outPointer()
    {
        reset();
        return &m_error;
    }
    GError* get() const { return m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    // The error's message, or empty text when there is none.
    const char* message() const { return m_error ? m_error->message : ""; }
    void reset() { g_clear_error(&m_error); }

private:
    GError* m_error { nullptr };
};

}
