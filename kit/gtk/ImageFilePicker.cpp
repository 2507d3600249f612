/*
 * Opens a native file chooser filtered to image types and hands the chosen local path to a
 * completion. pick puts the chooser handle and the completion into a heap PendingPick and passes
 * its ownership to the "response" handler through the signal's data pointer. responded takes it
 * back, reads the file, tears the dialog down and posts the completion to the main run loop. One
 * static slot records the chooser shown last, so current and cancelCurrent act only on that one.
 */
#include "kit/gtk/ImageFilePicker.h"

#include "kit/foundation/RunLoop.h"
#include "kit/gtk/GObjectHandle.h"
#include "kit/gtk/GUniquePtr.h"

#include <memory>

namespace kit::gtk {

namespace {

struct PendingPick {
    GObjectHandle<GtkFileChooserNative> chooser;
    std::function<void(std::optional<std::string>)> completion;
};

GtkNativeDialog*& currentChooser()
{
    // Only the chooser shown last is kept here. A pick opened while another is open replaces it,
    // and responded clears the slot only when it still names the dialog that answered.
    static GtkNativeDialog* chooser = nullptr;
    return chooser;
}

void responded(GtkNativeDialog* dialog, int response, gpointer data)
{
    std::unique_ptr<PendingPick> pick(static_cast<PendingPick*>(data));
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (auto file = GObjectHandle<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)))) {
            // A chosen file with no local path (g_file_get_path gives null) leaves path empty, so
            // the completion sees the same result as a cancel.
            if (GCharPtr local { g_file_get_path(file.get()) })
                path = std::string(local.get());
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    if (currentChooser() == dialog)
        currentChooser() = nullptr;
    // Disconnecting before destroying keeps any later "response" from reaching this handler with
    // the pick it has already freed.
    g_signal_handlers_disconnect_by_data(dialog, data);
    gtk_native_dialog_destroy(dialog);
    // The chooser's last reference goes with `pick`.
    RunLoop::main().post([completion = std::move(pick->completion), path = std::move(path)] {
        // An empty completion is skipped rather than called.
        if (completion)
            completion(path);
    });
}

}

void ImageFilePicker::pick(GtkWindow* parent, ImagePickerSource source, std::function<void(std::optional<std::string>)> completion)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const char* title = source == ImagePickerSource::PhotoLibrary ? "Choose a Photo" : "Choose a File";
    // The chooser is ours to keep alive until it answers.
    auto pick = std::make_unique<PendingPick>(PendingPick { GObjectHandle<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(title, parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel")), std::move(completion) });
    auto* chooser = pick->chooser.get();
    auto filter = GObjectHandle<GtkFileFilter>::adopt(gtk_file_filter_new());
    gtk_file_filter_set_name(filter.get(), "Pictures");
    gtk_file_filter_add_mime_type(filter.get(), "image/*");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter.get());
    if (source == ImagePickerSource::PhotoLibrary) {
        // The Pictures folder is used only when GLib names one and it exists as a directory;
        // otherwise the chooser keeps its own starting folder.
        if (const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES); pictures && g_file_test(pictures, G_FILE_TEST_IS_DIR)) {
            auto folder = GObjectHandle<GFile>::adopt(g_file_new_for_path(pictures));
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.get(), nullptr);
        }
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // `responded` adopts the pick back.
    g_signal_connect(chooser, "response", G_CALLBACK(responded), pick.release());
    currentChooser() = GTK_NATIVE_DIALOG(chooser);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

GtkNativeDialog* ImageFilePicker::current()
{
    return currentChooser();
}

void ImageFilePicker::cancelCurrent()
{
    if (auto* chooser = currentChooser()) {
        gtk_native_dialog_hide(chooser);
        // Hiding answers nothing by itself; answer as a cancel does.
        g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_CANCEL);
    }
}

}
