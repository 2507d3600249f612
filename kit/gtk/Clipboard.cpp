#include "kit/gtk/Clipboard.h"

#include "kit/foundation/RunLoop.h"
#include "kit/graphics/Image.h"
#include "kit/gtk/GObjectHandle.h"
#include "kit/gtk/GUniquePtr.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace kit::gtk {

namespace {

// One read in progress: the parts still to read and what was read so far.
struct PendingRead {
    GdkClipboard* clipboard { nullptr };
    bool wantsImage { false };
    bool wantsFiles { false };
    bool wantsText { false };
    PasteboardContents contents;
    std::function<void(PasteboardContents)> completion;
};

void continueRead(std::unique_ptr<PendingRead> read);

std::shared_ptr<Image> imageFromTexture(GdkTexture* texture)
{
    Bitmap bitmap;
    bitmap.width = gdk_texture_get_width(texture);
    bitmap.height = gdk_texture_get_height(texture);
    if (bitmap.width <= 0 || bitmap.height <= 0)
        return nullptr;
    const size_t stride = static_cast<size_t>(bitmap.width) * 4;
    bitmap.rgba.resize(stride * static_cast<size_t>(bitmap.height));
    // Cairo's layout: premultiplied ARGB in native-endian 32-bit words.
    std::vector<uint8_t> premultiplied(bitmap.rgba.size());
    gdk_texture_download(texture, premultiplied.data(), stride);
    for (size_t i = 0; i < premultiplied.size(); i += 4) {
        const uint32_t pixel = static_cast<uint32_t>(premultiplied[i]) | static_cast<uint32_t>(premultiplied[i + 1]) << 8 | static_cast<uint32_t>(premultiplied[i + 2]) << 16 | static_cast<uint32_t>(premultiplied[i + 3]) << 24;
        const uint32_t alpha = pixel >> 24;
        auto straight = [alpha](uint32_t value) -> uint8_t { return alpha == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (value * 255 + alpha / 2) / alpha)); };
        bitmap.rgba[i] = straight((pixel >> 16) & 0xff);
        bitmap.rgba[i + 1] = straight((pixel >> 8) & 0xff);
        bitmap.rgba[i + 2] = straight(pixel & 0xff);
        bitmap.rgba[i + 3] = static_cast<uint8_t>(alpha);
    }
    return Image::fromBitmap(std::move(bitmap));
}

void textRead(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingRead> read(static_cast<PendingRead*>(data));
    if (GCharPtr text { gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr) })
        read->contents.string = std::string(text.get());
    continueRead(std::move(read));
}

void filesRead(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingRead> read(static_cast<PendingRead*>(data));
    if (const GValue* value = gdk_clipboard_read_value_finish(GDK_CLIPBOARD(source), result, nullptr)) {
        if (G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) {
            auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
            // The list is ours, the files in it are not.
            GUniquePtr<GSList> files { list ? gdk_file_list_get_files(list) : nullptr };
            for (GSList* item = files.get(); item; item = item->next) {
                GCharPtr uri { g_file_get_uri(G_FILE(item->data)) };
                read->contents.urls.emplace_back(uri.get());
            }
        }
    }
    continueRead(std::move(read));
}

void textureRead(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingRead> read(static_cast<PendingRead*>(data));
    if (auto texture = GObjectHandle<GdkTexture>::adopt(gdk_clipboard_read_texture_finish(GDK_CLIPBOARD(source), result, nullptr)))
        read->contents.image = imageFromTexture(texture.get());
    continueRead(std::move(read));
}

void continueRead(std::unique_ptr<PendingRead> read)
{
    auto* clipboard = read->clipboard;
    if (std::exchange(read->wantsImage, false)) {
        gdk_clipboard_read_texture_async(clipboard, nullptr, textureRead, read.release());
        return;
    }
    if (std::exchange(read->wantsFiles, false)) {
        gdk_clipboard_read_value_async(clipboard, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr, filesRead, read.release());
        return;
    }
    if (std::exchange(read->wantsText, false)) {
        gdk_clipboard_read_text_async(clipboard, nullptr, textRead, read.release());
        return;
    }
    // Always on a later turn of the main queue, also when nothing had to be read.
    RunLoop::main().post([completion = std::move(read->completion), contents = std::move(read->contents)] { completion(contents); });
}

GdkClipboard* displayClipboard()
{
    auto* display = gdk_display_get_default();
    return display ? gdk_display_get_clipboard(display) : nullptr;
}

}

void Clipboard::read(std::function<void(PasteboardContents)> completion)
{
    auto read = std::make_unique<PendingRead>();
    read->completion = completion ? std::move(completion) : [](PasteboardContents) { };
    read->clipboard = displayClipboard();
    if (read->clipboard) {
        // Another program offers MIME types; add the types GDK can turn them into.
        GUniquePtr<GdkContentFormats> formats { gdk_content_formats_union_deserialize_gtypes(gdk_content_formats_ref(gdk_clipboard_get_formats(read->clipboard))) };
        read->wantsImage = gdk_content_formats_contain_gtype(formats.get(), GDK_TYPE_TEXTURE);
        read->wantsFiles = gdk_content_formats_contain_gtype(formats.get(), GDK_TYPE_FILE_LIST);
        read->wantsText = gdk_content_formats_contain_gtype(formats.get(), G_TYPE_STRING);
    }
    continueRead(std::move(read));
}

void Clipboard::write(const PasteboardContents& contents)
{
    auto* clipboard = displayClipboard();
    if (!clipboard)
        return;
    // The union takes over the references of the providers in `providers`.
    std::vector<GdkContentProvider*> providers;
    if (contents.image) {
        if (auto png = contents.image->pngData()) {
            GUniquePtr<GBytes> bytes { g_bytes_new(png->data(), png->size()) };
            if (auto texture = GObjectHandle<GdkTexture>::adopt(gdk_texture_new_from_bytes(bytes.get(), nullptr)))
                providers.push_back(gdk_content_provider_new_typed(GDK_TYPE_TEXTURE, texture.get()));
        }
    }
    if (!contents.urls.empty()) {
        std::vector<GObjectHandle<GFile>> files;
        for (const auto& text : contents.urls)
            files.push_back(GObjectHandle<GFile>::adopt(g_file_new_for_uri(text.c_str())));
        // The list and the file list take references of their own to the files.
        GSList* items = nullptr;
        for (auto it = files.rbegin(); it != files.rend(); ++it)
            items = g_slist_prepend(items, it->get());
        GUniquePtr<GSList> itemList { items };
        GUniquePtr<GdkFileList> list { gdk_file_list_new_from_list(itemList.get()) };
        providers.push_back(gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list.get()));
    }
    // Text last: a reader that takes only text gets the string, or else the first address.
    if (contents.string)
        providers.push_back(gdk_content_provider_new_typed(G_TYPE_STRING, contents.string->c_str()));
    else if (!contents.urls.empty())
        providers.push_back(gdk_content_provider_new_typed(G_TYPE_STRING, contents.urls.front().c_str()));
    if (providers.empty()) {
        gdk_clipboard_set_content(clipboard, nullptr);
        return;
    }
    auto provider = GObjectHandle<GdkContentProvider>::adopt(gdk_content_provider_new_union(providers.data(), providers.size()));
    gdk_clipboard_set_content(clipboard, provider.get());
}

}
