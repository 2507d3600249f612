// The floor for the start-up benchmark: a bare GTK 4 window with five buttons, started the way
// Vexo's window starts (a GtkApplication with its own id on the session bus, one application
// window of Vexo's default size), reporting its first painted frame with the line Vexo prints
// under VEXO_REPORT_FIRST_FRAME:
//
//     vexo: first frame gtk 12345.678901 BareWindow
#include <gtk/gtk.h>

#include <cstdio>
#include <ctime>
#include <initializer_list>

namespace {

void framePainted(GdkFrameClock* clock, gpointer)
{
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(framePainted), nullptr);
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "vexo: first frame gtk %lld.%06ld BareWindow\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
    std::fflush(stderr);
}

void realized(GtkWidget* widget, gpointer)
{
    g_signal_connect(gtk_widget_get_frame_clock(widget), "after-paint", G_CALLBACK(framePainted), nullptr);
}

void activate(GtkApplication* application, gpointer)
{
    auto* window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "Floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 390, 844);
    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    for (const char* title : { "Take a photo", "Select from gallery", "Get from web", "Import from files", "Paste from clipboard" })
        gtk_box_append(GTK_BOX(box), gtk_button_new_with_label(title));
    gtk_window_set_child(GTK_WINDOW(window), box);
    g_signal_connect(box, "realize", G_CALLBACK(realized), nullptr);
    gtk_window_present(GTK_WINDOW(window));
}

}

int main(int argc, char** argv)
{
    auto* application = gtk_application_new("app.vexo.StartupFloor", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
    const int status = g_application_run(G_APPLICATION(application), argc, argv);
    g_object_unref(application);
    return status;
}
