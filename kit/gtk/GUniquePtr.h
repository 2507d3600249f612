#pragma once

#include <gtk/gtk.h>

#include <memory>

namespace kit::gtk {

// How each GLib-owned type that is not a GObject is given back. A type without a
// specialisation here cannot be held, so a wrong free function never compiles.
template<typename T>
struct GPtrDeleter;

#define KIT_GTK_DEFINE_DELETER(Type, freeFunction) \
    template<>                                     \
    struct GPtrDeleter<Type> {                     \
        void operator()(Type* pointer) const       \
        {                                          \
            if (pointer)                           \
                freeFunction(pointer);             \
        }                                          \
    };

KIT_GTK_DEFINE_DELETER(char, g_free)
KIT_GTK_DEFINE_DELETER(char*, g_strfreev)
KIT_GTK_DEFINE_DELETER(GSList, g_slist_free)
KIT_GTK_DEFINE_DELETER(GBytes, g_bytes_unref)
KIT_GTK_DEFINE_DELETER(GSource, g_source_unref)
KIT_GTK_DEFINE_DELETER(GdkContentFormats, gdk_content_formats_unref)
KIT_GTK_DEFINE_DELETER(PangoAttrList, pango_attr_list_unref)

#undef KIT_GTK_DEFINE_DELETER

template<>
struct GPtrDeleter<GdkFileList> {
    void operator()(GdkFileList* list) const
    {
        if (list)
            g_boxed_free(GDK_TYPE_FILE_LIST, list);
    }
};

// Owns one value that GLib hands over (transfer full) and frees it with the type's own function.
template<typename T>
using GUniquePtr = std::unique_ptr<T, GPtrDeleter<T>>;

// Text that GLib allocated and the caller must g_free.
using GCharPtr = GUniquePtr<char>;

}
