#include "kit/gtk/Clipboard.h"

#include "kit/foundation/PercentEncoding.h"
#include "kit/foundation/RunLoop.h"
#include "kit/graphics/Image.h"
#include "kit/gtk/GObjectHandle.h"
#include "kit/gtk/GUniquePtr.h"
#include "kit/ui/PictureReader.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace kit::gtk {

namespace {

// A copied address list or text beyond this is nothing the app could use.
constexpr size_t maximumTextBytes = 1024 * 1024;
// The picture formats the kit decodes, in the order they are taken when several are offered.
const char* const pictureMimeTypes[] = { "image/png", "image/jpeg", "image/webp", nullptr };
const char* const uriListMimeTypes[] = { "text/uri-list", nullptr };
const char* const textMimeTypes[] = { "text/plain;charset=utf-8", "text/plain", nullptr };
// How a sandboxed program hands over files: GDK asks the document portal for them.
const char* const portalFileMimeTypes[] = { "application/vnd.portal.filetransfer", "application/vnd.portal.files", nullptr };

// One read in progress: the parts still to read and what was read so far.
struct PendingRead {
    GdkClipboard* clipboard { nullptr };
    bool wantsImage { false };
    bool wantsURIList { false };
    bool wantsFiles { false };
    bool wantsText { false };
    PasteboardContents contents;
    std::function<void(PasteboardContents)> completion;
};

void continueRead(std::unique_ptr<PendingRead> read);

// Reads the bytes of one offered type as they stream in, giving up as soon as they pass the
// limit: what another program offers is never held beyond it, whatever it declares.
struct BoundedRead {
    size_t limit { 0 };
    GObjectHandle<GInputStream> stream;
    std::vector<uint8_t> data;
    std::unique_ptr<PendingRead> read;
    void (*finish)(PendingRead&, std::vector<uint8_t>) { nullptr };
};

constexpr size_t chunkBytes = 64 * 1024;

void chunkRead(GObject* source, GAsyncResult* result, gpointer data);

void endBoundedRead(std::unique_ptr<BoundedRead> bounded, bool complete)
{
    if (bounded->stream)
        g_input_stream_close_async(bounded->stream.get(), G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
    if (complete)
        bounded->finish(*bounded->read, std::move(bounded->data));
    continueRead(std::move(bounded->read));
}

void readNextChunk(std::unique_ptr<BoundedRead> bounded)
{
    auto* stream = bounded->stream.get();
    g_input_stream_read_bytes_async(stream, chunkBytes, G_PRIORITY_DEFAULT, nullptr, chunkRead, bounded.release());
}

void chunkRead(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<BoundedRead> bounded(static_cast<BoundedRead*>(data));
    GUniquePtr<GBytes> bytes { g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr) };
    if (!bytes) {
        endBoundedRead(std::move(bounded), false);
        return;
    }
    gsize size = 0;
    const auto* chunk = static_cast<const uint8_t*>(g_bytes_get_data(bytes.get(), &size));
    if (size == 0) {
        endBoundedRead(std::move(bounded), true);
        return;
    }
    if (size > bounded->limit - bounded->data.size()) {
        endBoundedRead(std::move(bounded), false);
        return;
    }
    bounded->data.insert(bounded->data.end(), chunk, chunk + size);
    readNextChunk(std::move(bounded));
}

void streamOpened(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<BoundedRead> bounded(static_cast<BoundedRead*>(data));
    bounded->stream = GObjectHandle<GInputStream>::adopt(gdk_clipboard_read_finish(GDK_CLIPBOARD(source), result, nullptr, nullptr));
    if (!bounded->stream) {
        endBoundedRead(std::move(bounded), false);
        return;
    }
    readNextChunk(std::move(bounded));
}

void readBounded(std::unique_ptr<PendingRead> read, const char* const* mimeTypes, size_t limit, void (*finish)(PendingRead&, std::vector<uint8_t>))
{
    auto bounded = std::make_unique<BoundedRead>();
    bounded->limit = limit;
    bounded->finish = finish;
    auto* clipboard = read->clipboard;
    bounded->read = std::move(read);
    gdk_clipboard_read_async(clipboard, const_cast<const char**>(mimeTypes), G_PRIORITY_DEFAULT, nullptr, streamOpened, bounded.release());
}

std::string_view asText(const std::vector<uint8_t>& data)
{
    return { reinterpret_cast<const char*>(data.data()), data.size() };
}

void pictureRead(PendingRead& read, std::vector<uint8_t> data)
{
    // The header is checked against the pixel budget here; pixels are decoded only when the
    // picture is drawn or encoded, and never twice.
    read.contents.image = PictureReader::imageFromData(std::move(data));
}

// text/uri-list: one address a line, lines ending in CR LF, "#" starting a comment.
void uriListRead(PendingRead& read, std::vector<uint8_t> data)
{
    const auto text = asText(data);
    for (size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (!line.empty() && line.front() != '#')
            read.contents.urls.emplace_back(line);
    }
}

void textRead(PendingRead& read, std::vector<uint8_t> data)
{
    const auto text = asText(data);
    if (isValidUTF8(text))
        read.contents.string = std::string(text);
}

// Files offered only in another form than an address list (a sandboxed program's file
// transfer), as GDK turns them into files.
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

void continueRead(std::unique_ptr<PendingRead> read)
{
    if (std::exchange(read->wantsImage, false)) {
        readBounded(std::move(read), pictureMimeTypes, PictureReader::maximumBytes, pictureRead);
        return;
    }
    if (std::exchange(read->wantsURIList, false)) {
        readBounded(std::move(read), uriListMimeTypes, maximumTextBytes, uriListRead);
        return;
    }
    if (std::exchange(read->wantsFiles, false)) {
        auto* clipboard = read->clipboard;
        gdk_clipboard_read_value_async(clipboard, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr, filesRead, read.release());
        return;
    }
    if (std::exchange(read->wantsText, false)) {
        readBounded(std::move(read), textMimeTypes, maximumTextBytes, textRead);
        return;
    }
    // Always on a later turn of the main queue, also when nothing had to be read.
    RunLoop::main().post([completion = std::move(read->completion), contents = std::move(read->contents)] { completion(contents); });
}

bool offersAny(GdkContentFormats* formats, const char* const* mimeTypes)
{
    for (; *mimeTypes; ++mimeTypes) {
        if (gdk_content_formats_contain_mime_type(formats, *mimeTypes))
            return true;
    }
    return false;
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
        // Each part is read as the bytes another program offers, never through GDK's own
        // conversions, which hold whatever size is offered (a texture is a full-size bitmap).
        auto* formats = gdk_clipboard_get_formats(read->clipboard);
        read->wantsImage = offersAny(formats, pictureMimeTypes);
        read->wantsURIList = offersAny(formats, uriListMimeTypes);
        read->wantsText = offersAny(formats, textMimeTypes);
        read->wantsFiles = !read->wantsURIList && offersAny(formats, portalFileMimeTypes);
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
    // Text before the addresses, whose list GDK also offers as text: a reader of text gets the
    // string, or else the first address.
    if (contents.string)
        providers.push_back(gdk_content_provider_new_typed(G_TYPE_STRING, contents.string->c_str()));
    else if (!contents.urls.empty())
        providers.push_back(gdk_content_provider_new_typed(G_TYPE_STRING, contents.urls.front().c_str()));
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
    if (providers.empty()) {
        gdk_clipboard_set_content(clipboard, nullptr);
        return;
    }
    auto provider = GObjectHandle<GdkContentProvider>::adopt(gdk_content_provider_new_union(providers.data(), providers.size()));
    gdk_clipboard_set_content(clipboard, provider.get());
}

}
