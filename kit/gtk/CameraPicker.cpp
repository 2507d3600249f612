/*
 * Shows a modal GTK window with a live camera preview and answers a completion once, on the main
 * run loop, with the path of a PNG of the chosen frame or with nothing. pick builds the window and
 * a GStreamer pipeline of source, videoconvert, videoscale and appsink. On the streaming thread
 * the appsink callback copies each frame into a FrameMailbox, whose idle source hands the newest
 * one to Private::showFrame on the main thread; bus errors, end of stream and failed starts reach
 * showNoCamera through the same mailbox. Pipeline state changes and PNG writing run in order on
 * one serial queue. Only one picker exists at a time, held in currentPicker: each window and
 * button handler first checks that its picker is still current, and finishCurrent closes the
 * picker before answering.
 */
#include "kit/gtk/CameraPicker.h"

#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/RunLoop.h"
#include "kit/gtk/GErrorHolder.h"
#include "kit/gtk/GUniquePtr.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/videodev2.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace kit::gtk {

namespace {

constexpr const char* noCameraMessage = "No camera is available.";
// Frames are scaled down to this at most: neither the preview nor a search needs more, and
// a larger device mode would cost a large copy per frame.
constexpr const char* frameCaps = "video/x-raw,format=RGBA,width=[1,1920],height=[1,1080],pixel-aspect-ratio=1/1";

// Counts each pipeline from its creation until its queued stop has finished; livePipelineCount
// reads it.
std::atomic<unsigned> livePipelines { 0 };

// Pipeline starts and stops, and the photo's file, happen here in order, off the main thread.
DispatchQueue& cameraQueue()
{
    // Never destroyed: work may still be queued while the process exits.
    static auto* queue = new std::shared_ptr<DispatchQueue>(DispatchQueue::makeSerial("camera"));
    return **queue;
}

// Holds the one open picker; finishCurrent empties it before closing that picker.
std::unique_ptr<CameraPicker>& currentPicker()
{
    // Never destroyed: a picker left open at exit must not outlive GTK in a static destructor.
    static auto* picker = new std::unique_ptr<CameraPicker>;
    return *picker;
}

std::optional<std::string> sourceSetting()
{
    const char* value = std::getenv("VEXO_CAMERA_SOURCE");
    // Only the exact values videotestsrc and none count. When the variable is unset or has any
    // other value, the result is empty and the device scan decides.
    if (!value || (std::strcmp(value, "videotestsrc") && std::strcmp(value, "none")))
        return std::nullopt;
    return std::string(value);
}

enum class DeviceAccess { Capture, NotCapture, Refused };

DeviceAccess probeDevice(const std::string& path)
{
    // Opened non-blocking, so opening a busy node does not wait. A permission error marks the node
    // as refused; any other failure marks it as not a camera.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return errno == EACCES || errno == EPERM ? DeviceAccess::Refused : DeviceAccess::NotCapture;
    v4l2_capability capability { };
    bool capture = false;
    if (::ioctl(descriptor, VIDIOC_QUERYCAP, &capability) == 0) {
        // When device_caps are valid they describe this node alone, so a camera's metadata node is
        // not mistaken for its capture node. A failed query leaves the node marked as not a
        // capture device.
        const auto capabilities = capability.capabilities & V4L2_CAP_DEVICE_CAPS ? capability.device_caps : capability.capabilities;
        capture = capabilities & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE);
    }
    ::close(descriptor);
    return capture ? DeviceAccess::Capture : DeviceAccess::NotCapture;
}

struct DeviceScan {
    std::optional<std::string> capture;
    // Covers only the nodes probed before the first capture node, since the scan stops there.
    bool anyRefused { false };
};

// The video nodes in number order (a camera's capture node comes before its metadata node).
DeviceScan scanDevices()
{
    std::vector<std::pair<unsigned long, std::string>> nodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const auto name = entry.path().filename().string();
        // Accepts "video" followed only by digits: video0 and video12 pass; video and video0a do
        // not.
        if (name.size() <= 5 || name.compare(0, 5, "video") || !std::all_of(name.begin() + 5, name.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        nodes.emplace_back(std::strtoul(name.c_str() + 5, nullptr, 10), entry.path().string());
    }
    // Sorting by the parsed number puts video10 after video2, which sorting by name would not.
    std::sort(nodes.begin(), nodes.end());
    DeviceScan scan;
    for (const auto& [number, path] : nodes) {
        switch (probeDevice(path)) {
        case DeviceAccess::Capture:
            scan.capture = path;
            return scan;
        case DeviceAccess::Refused:
            scan.anyRefused = true;
            break;
        case DeviceAccess::NotCapture:
            break;
        }
    }
    return scan;
}

bool isSandboxed()
{
    // The /.flatpak-info file marks a Flatpak sandbox.
    return g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS);
}

bool pipeWireRuns()
{
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    // The socket, in the user runtime folder, is named by PIPEWIRE_REMOTE when that is set and
    // non-empty, and is otherwise pipewire-0. Only whether it exists is checked.
    GCharPtr socket { g_build_filename(g_get_user_runtime_dir(), remote && *remote ? remote : "pipewire-0", nullptr) };
    return g_file_test(socket.get(), G_FILE_TEST_EXISTS);
}

bool startGStreamer()
{
    // Initialised once. A failure is printed once, and the cached result keeps later calls from
    // retrying.
    static const bool started = [] {
        GErrorHolder error;
        if (gst_init_check(nullptr, nullptr, error.outPointer()))
            return true;
        g_printerr("%s: no camera capture: %s\n", g_get_prgname(), error.message());
        return false;
    }();
    return started;
}

bool hasElement(const char* name)
{
    // The factory comes back with a reference that must be released.
    if (auto* factory = gst_element_factory_find(name)) {
        gst_object_unref(factory);
        return true;
    }
    return false;
}

// The source element for this picker, or nothing when there is no camera.
GstElement* makeSource()
{
    const auto setting = sourceSetting();
    // none turns the camera off outright, without scanning devices.
    if (setting == "none")
        return nullptr;
    if (setting == "videotestsrc") {
        if (!startGStreamer())
            return nullptr;
        auto* source = gst_element_factory_make("videotestsrc", nullptr);
        // Live, so that it makes frames at its frame rate rather than as fast as it can.
        if (source)
            g_object_set(source, "is-live", TRUE, nullptr);
        return source;
    }
    // GStreamer starts only when there is a camera to run.
    const auto scan = scanDevices();
    // Without a capture node GStreamer is never started, and failing to start it also means no
    // camera. When pipewiresrc is chosen it is given no device and picks its own camera; the
    // scanned node only shows that one exists.
    if (!scan.capture || !startGStreamer())
        return nullptr;
    // PipeWire shares the camera with other programs where it runs; it serves the same devices.
    if (!isSandboxed() && pipeWireRuns() && hasElement("pipewiresrc"))
        return gst_element_factory_make("pipewiresrc", nullptr);
    auto* source = gst_element_factory_make("v4l2src", nullptr);
    if (source)
        g_object_set(source, "device", scan.capture->c_str(), nullptr);
    return source;
}

// One frame as the app sink gave it: tightly described RGBA rows.
struct Frame {
    // Shared, so the copies of a Frame in the mailbox, in lastFrame and in the photo task all use
    // one block of bytes. Rows are stride bytes apart, which may be more than width * 4.
    std::shared_ptr<GBytes> pixels;
    int width { 0 };
    int height { 0 };
    size_t stride { 0 };

    GdkTexture* makeTexture() const
    {
        // The texture takes its own reference to the bytes. The caller owns the returned texture
        // and unrefs it.
        return gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8A8, pixels.get(), stride);
    }
};

// What the streaming thread hands the main thread: the newest frame (older ones not yet shown
// are dropped) and whether the pipeline failed. One idle source at a time carries it over.
class FrameMailbox : public std::enable_shared_from_this<FrameMailbox> {
public:
    // On the streaming thread.
    void deliver(Frame frame)
    {
        std::lock_guard lock(m_mutex);
        // Replaces any frame the main thread has not taken yet.
        m_latest = std::move(frame);
        scheduleLocked();
    }
    // On any thread.
    void reportFailure()
    {
        std::lock_guard lock(m_mutex);
        m_failed = true;
        scheduleLocked();
    }
    // On the main thread: the picker that shows what arrives, or none once it closed.
    CameraPicker::Private* owner { nullptr };

private:
    void scheduleLocked()
    {
        // m_scheduled keeps at most one idle source pending; further deliveries only update what
        // that source will pick up.
        if (std::exchange(m_scheduled, true))
            return;
        // The idle source holds a shared_ptr to the mailbox, so the mailbox stays alive until
        // dispatch runs, even after the picker is gone. The destroy notify deletes that holder.
        g_idle_add_full(G_PRIORITY_DEFAULT, dispatch, new std::shared_ptr<FrameMailbox>(shared_from_this()), [](gpointer data) { delete static_cast<std::shared_ptr<FrameMailbox>*>(data); });
    }
    static gboolean dispatch(gpointer data);

    std::mutex m_mutex;
    std::optional<Frame> m_latest;
    bool m_failed { false };
    bool m_scheduled { false };
};

}

struct CameraPicker::Private {
    std::function<void(std::optional<std::string>)> completion;
    GtkWindow* window { nullptr };
    GtkStack* stack { nullptr };
    GtkPicture* picture { nullptr };
    GtkButton* takePhoto { nullptr };
    GtkButton* cancel { nullptr };
    GstElement* pipeline { nullptr };
    std::shared_ptr<FrameMailbox> mailbox { std::make_shared<FrameMailbox>() };
    // The frame shown last. Take Photo saves it, and it is cleared when the picker shows no camera
    // or closes.
    std::optional<Frame> lastFrame;
    bool showsNoCamera { false };
    // Makes close run only once, whether it is reached from finishCurrent or from the destructor.
    bool closed { false };

    void buildWindow(GtkWindow* parent);
    bool startPipeline();
    void stopPipeline();
    void showFrame(Frame frame);
    void showNoCamera();
    // Tears down the pipeline and the window; the completion is left to the caller.
    void close();
};

gboolean FrameMailbox::dispatch(gpointer data)
{
    auto& mailbox = **static_cast<std::shared_ptr<FrameMailbox>*>(data);
    std::optional<Frame> frame;
    bool failed;
    {
        std::lock_guard lock(mailbox.m_mutex);
        // The flag is cleared under the lock, so a frame that arrives during showFrame schedules a
        // fresh idle source.
        mailbox.m_scheduled = false;
        frame = std::exchange(mailbox.m_latest, std::nullopt);
        failed = std::exchange(mailbox.m_failed, false);
    }
    if (auto* owner = mailbox.owner) {
        // A failure wins over a frame taken in the same dispatch. With no owner, both are dropped.
        if (failed)
            owner->showNoCamera();
        else if (frame)
            owner->showFrame(std::move(*frame));
    }
    // One-shot: the source is removed after each run.
    return G_SOURCE_REMOVE;
}

namespace {

using MailboxHolder = std::shared_ptr<FrameMailbox>;

void deleteMailboxHolder(gpointer data)
{
    delete static_cast<MailboxHolder*>(data);
}

// On the streaming thread: copies the frame out, so the pipeline's buffer goes back at once.
GstFlowReturn newSample(GstAppSink* sink, gpointer data)
{
    auto& mailbox = *static_cast<MailboxHolder*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    // pull_sample gives null once the sink is stopped or at end of stream; returning EOS ends the
    // flow.
    if (!sample)
        return GST_FLOW_EOS;
    GstVideoInfo info;
    GstVideoFrame mapped;
    if (auto* caps = gst_sample_get_caps(sample); caps && gst_video_info_from_caps(&info, caps)
        && gst_video_frame_map(&mapped, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        Frame frame;
        frame.width = GST_VIDEO_FRAME_WIDTH(&mapped);
        frame.height = GST_VIDEO_FRAME_HEIGHT(&mapped);
        frame.stride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0));
        // Copies stride * height bytes: a 1280 x 720 RGBA frame with stride 5120 is 3,686,400
        // bytes. g_bytes_new copies, so the mapping can be released at once.
        const auto size = frame.stride * static_cast<size_t>(frame.height);
        frame.pixels = std::shared_ptr<GBytes>(g_bytes_new(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0), size), g_bytes_unref);
        gst_video_frame_unmap(&mapped);
        mailbox->deliver(std::move(frame));
    }
    // A sample whose caps cannot be read, or whose buffer cannot be mapped, is dropped, but
    // streaming goes on. The sample is released in every case.
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// On the main thread: an error or the end of the stream (a camera unplugged) ends the preview.
gboolean busMessage(GstBus*, GstMessage* message, gpointer data)
{
    auto& mailbox = *static_cast<MailboxHolder*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        g_printerr("%s: camera: %s\n", g_get_prgname(), error ? error->message : "unknown error");
        g_clear_error(&error);
        mailbox->reportFailure();
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS)
        mailbox->reportFailure();
    // Both errors and end of stream go through the mailbox, whose idle source shows the message on
    // the owner, if there is one. The watch stays for later messages until stopPipeline removes
    // it.
    return G_SOURCE_CONTINUE;
}

void savePhoto(Frame frame, std::function<void(std::optional<std::string>)> completion)
{
    // Runs on the camera queue, so PNG encoding stays off the main thread and runs after any
    // pipeline stop queued earlier.
    cameraQueue().async([frame = std::move(frame), completion = std::move(completion)]() mutable {
        std::optional<std::string> path;
        std::string folder;
        GErrorHolder error;
        // g_dir_make_tmp makes the folder private to the user (0700).
        if (GCharPtr made { g_dir_make_tmp("vexo-camera-XXXXXX", error.outPointer()) }) {
            folder = made.get();
            auto file = folder + "/photo.png";
            auto* texture = frame.makeTexture();
            // A path is given only when saving succeeded; otherwise the completion gets nothing.
            if (gdk_texture_save_to_png(texture, file.c_str()))
                path = std::move(file);
            g_object_unref(texture);
        } else
            g_printerr("%s: camera: %s\n", g_get_prgname(), error.message());
        // The file exists only while the completion runs: its folder is removed right afterwards,
        // and also when saving failed.
        RunLoop::main().post([completion = std::move(completion), path = std::move(path), folder = std::move(folder)] {
            if (completion)
                completion(path);
            if (!folder.empty()) {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
        });
    });
}

void answerCancelled(std::function<void(std::optional<std::string>)> completion)
{
    // Posted rather than called, so the completion never runs inside pick or a signal handler.
    if (completion)
        RunLoop::main().post([completion = std::move(completion)] { completion(std::nullopt); });
}

// Signal data is the Private of the picker that connected the handler, so handlers of a picker
// that is no longer current do nothing.
bool isCurrent(gpointer data)
{
    auto* picker = currentPicker().get();
    return picker && &picker->state() == data;
}

// Closes the open picker; a frame makes it answer with that photo, none as cancelled.
void finishCurrent(std::optional<Frame> photo)
{
    // The picker is moved out before closing, so handlers reached while it closes see no current
    // picker. It is destroyed on return, and the close in its destructor does nothing because
    // closed is already set.
    auto picker = std::move(currentPicker());
    if (!picker)
        return;
    auto& state = picker->state();
    state.close();
    auto completion = std::move(state.completion);
    if (photo)
        savePhoto(std::move(*photo), std::move(completion));
    else
        answerCancelled(std::move(completion));
}

void takePhotoClicked(GtkButton*, gpointer data)
{
    if (!isCurrent(data))
        return;
    auto& state = *static_cast<CameraPicker::Private*>(data);
    // Copies the frame, sharing its bytes. The button stays insensitive until a frame has been
    // shown.
    if (state.lastFrame)
        finishCurrent(state.lastFrame);
}

void cancelClicked(GtkButton*, gpointer data)
{
    if (isCurrent(data))
        finishCurrent(std::nullopt);
}

gboolean closeRequested(GtkWindow*, gpointer data)
{
    if (isCurrent(data))
        finishCurrent(std::nullopt);
    // Returning TRUE stops GTK's own close; finishCurrent destroys the window itself.
    return TRUE;
}

// The window went without us (its parent was destroyed): the picker answers as cancelled.
void windowDestroyed(GtkWidget*, gpointer data)
{
    if (!isCurrent(data))
        return;
    // Cleared so that close does not destroy a window that is already going.
    static_cast<CameraPicker::Private*>(data)->window = nullptr;
    finishCurrent(std::nullopt);
}

}

void CameraPicker::Private::buildWindow(GtkWindow* parent)
{
    window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window, "Camera");
    gtk_window_set_modal(window, TRUE);
    // Destroying the parent destroys this window too, and windowDestroyed answers that as
    // cancelled.
    gtk_window_set_destroy_with_parent(window, TRUE);
    if (parent)
        gtk_window_set_transient_for(window, parent);
    gtk_window_set_default_size(window, 640, 560);

    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(box, 12);
    gtk_widget_set_margin_bottom(box, 12);
    gtk_widget_set_margin_start(box, 12);
    gtk_widget_set_margin_end(box, 12);

    stack = GTK_STACK(gtk_stack_new());
    gtk_widget_set_vexpand(GTK_WIDGET(stack), TRUE);
    gtk_widget_set_hexpand(GTK_WIDGET(stack), TRUE);
    // Until the first frame: an empty preview.
    picture = GTK_PICTURE(gtk_picture_new());
    gtk_picture_set_can_shrink(picture, TRUE);
    gtk_stack_add_named(stack, GTK_WIDGET(picture), "preview");
    auto* message = gtk_label_new(noCameraMessage);
    gtk_stack_add_named(stack, message, "message");
    gtk_stack_set_visible_child_name(stack, "preview");
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(stack));

    auto* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
    cancel = GTK_BUTTON(gtk_button_new_with_label("Cancel"));
    takePhoto = GTK_BUTTON(gtk_button_new_with_label("Take Photo"));
    gtk_widget_add_css_class(GTK_WIDGET(takePhoto), "suggested-action");
    // Take Photo stays insensitive until showFrame has a frame to save.
    gtk_widget_set_sensitive(GTK_WIDGET(takePhoto), FALSE);
    gtk_box_append(GTK_BOX(buttons), GTK_WIDGET(cancel));
    gtk_box_append(GTK_BOX(buttons), GTK_WIDGET(takePhoto));
    gtk_box_append(GTK_BOX(box), buttons);
    gtk_window_set_child(window, box);

    // Every handler gets this Private as data; isCurrent checks it, and close disconnects the
    // handlers by it.
    g_signal_connect(takePhoto, "clicked", G_CALLBACK(takePhotoClicked), this);
    g_signal_connect(cancel, "clicked", G_CALLBACK(cancelClicked), this);
    g_signal_connect(window, "close-request", G_CALLBACK(closeRequested), this);
    g_signal_connect(window, "destroy", G_CALLBACK(windowDestroyed), this);
}

bool CameraPicker::Private::startPipeline()
{
    auto* source = makeSource();
    if (!source)
        return false;
    auto* convert = gst_element_factory_make("videoconvert", nullptr);
    auto* scale = gst_element_factory_make("videoscale", nullptr);
    auto* sink = gst_element_factory_make("appsink", nullptr);
    if (!convert || !scale || !sink) {
        // Elements not yet in a bin are floating: ref_sink followed by unref frees each one that
        // was created.
        for (auto* element : { source, convert, scale, sink }) {
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        }
        return false;
    }
    // ref_sink turns the pipeline's floating reference into the one this object holds, which
    // stopPipeline's task releases.
    pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("camera")));
    // Counted before linking, so the decrement in stopPipeline on a link failure balances it.
    ++livePipelines;
    // From here the bin owns the four elements.
    gst_bin_add_many(GST_BIN(pipeline), source, convert, scale, sink, nullptr);
    auto* caps = gst_caps_from_string(frameCaps);
    gst_app_sink_set_caps(GST_APP_SINK(sink), caps);
    gst_caps_unref(caps);
    // Only the newest frame matters: older ones are dropped rather than queued.
    g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks { };
    callbacks.new_sample = newSample;
    // The callbacks get a mailbox holder of their own, which GStreamer deletes through
    // deleteMailboxHolder when it drops them.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new MailboxHolder(mailbox), deleteMailboxHolder);
    if (!gst_element_link_many(source, convert, scale, sink, nullptr)) {
        stopPipeline();
        return false;
    }
    auto* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    // The bus watch holds another holder, released when stopPipeline removes the watch.
    gst_bus_add_watch_full(bus, G_PRIORITY_DEFAULT, busMessage, new MailboxHolder(mailbox), deleteMailboxHolder);
    gst_object_unref(bus);
    // Starting may block on the device, so it runs on the serial camera queue with its own
    // pipeline reference, and a stop queued later always runs after it. Only an outright failure
    // is reported here; later errors arrive on the bus.
    cameraQueue().async([pipeline = GST_ELEMENT(gst_object_ref(pipeline)), mailbox = mailbox] {
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            mailbox->reportFailure();
        gst_object_unref(pipeline);
    });
    return true;
}

void CameraPicker::Private::stopPipeline()
{
    if (!pipeline)
        return;
    auto* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    // The watch is removed first, on the main thread, so no bus message reaches the mailbox after
    // the stop.
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
    // Stopping waits for the streaming thread and may wait for the device.
    cameraQueue().async([pipeline = std::exchange(pipeline, nullptr)] {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        --livePipelines;
    });
}

void CameraPicker::Private::showFrame(Frame frame)
{
    // A frame still in flight after the no-camera message must not replace that message.
    if (showsNoCamera)
        return;
    auto* texture = frame.makeTexture();
    gtk_picture_set_paintable(picture, GDK_PAINTABLE(texture));
    // The picture holds its own reference to the texture.
    g_object_unref(texture);
    lastFrame = std::move(frame);
    gtk_widget_set_sensitive(GTK_WIDGET(takePhoto), TRUE);
}

void CameraPicker::Private::showNoCamera()
{
    showsNoCamera = true;
    lastFrame.reset();
    stopPipeline();
    gtk_stack_set_visible_child_name(stack, "message");
    // Hidden rather than just made insensitive, since no frame will come.
    gtk_widget_set_visible(GTK_WIDGET(takePhoto), FALSE);
}

void CameraPicker::Private::close()
{
    if (std::exchange(closed, true))
        return;
    // owner is cleared first, so an idle dispatch that is still pending touches nothing of this
    // picker.
    mailbox->owner = nullptr;
    stopPipeline();
    lastFrame.reset();
    if (auto* closing = std::exchange(window, nullptr)) {
        // Handlers are disconnected before the window is destroyed, so windowDestroyed cannot
        // re-enter finishCurrent for this picker.
        g_signal_handlers_disconnect_by_data(closing, this);
        g_signal_handlers_disconnect_by_data(takePhoto, this);
        g_signal_handlers_disconnect_by_data(cancel, this);
        gtk_window_destroy(closing);
    }
}

CameraPicker::CameraPicker()
    : m_private(std::make_unique<Private>())
{
}

CameraPicker::~CameraPicker()
{
    m_private->close();
}

void CameraPicker::pick(GtkWindow* parent, std::function<void(std::optional<std::string>)> completion)
{
    // Any open picker is answered as cancelled before the new one replaces it.
    finishCurrent(std::nullopt);
    currentPicker().reset(new CameraPicker);
    auto& state = *currentPicker()->m_private;
    state.completion = std::move(completion);
    state.buildWindow(parent);
    // owner is set before the pipeline starts, so a failure reported by the queued start reaches
    // this picker.
    state.mailbox->owner = &state;
    // Without a source the window still appears, showing the no-camera message.
    if (!state.startPipeline())
        state.showNoCamera();
    gtk_window_present(state.window);
}

CameraPicker* CameraPicker::current()
{
    return currentPicker().get();
}

void CameraPicker::cancelCurrent()
{
    finishCurrent(std::nullopt);
}

unsigned CameraPicker::livePipelineCount()
{
    // May still count pipelines whose stop is queued but not yet finished.
    return livePipelines;
}

AuthorizationStatus CameraPicker::authorizationStatus()
{
    // Either override counts as authorized, none included.
    if (sourceSetting())
        return AuthorizationStatus::Authorized;
    const auto scan = scanDevices();
    if (scan.capture)
        return AuthorizationStatus::Authorized;
    // When a node was refused by permissions and none was usable, the status is denied; inside a
    // sandbox with no node visible, it is restricted.
    if (scan.anyRefused)
        return AuthorizationStatus::Denied;
    if (isSandboxed())
        return AuthorizationStatus::Restricted;
    // When not sandboxed and no node was refused, the status is authorized, even with no camera at
    // all.
    return AuthorizationStatus::Authorized;
}

GtkWindow* CameraPicker::window() const
{
    return m_private->window;
}

bool CameraPicker::showsPreview() const
{
    // True from the first shown frame until no camera is shown or the picker closes.
    return m_private->lastFrame.has_value();
}

bool CameraPicker::showsNoCameraMessage() const
{
    return m_private->showsNoCamera;
}

GtkButton* CameraPicker::takePhotoButton() const
{
    return m_private->takePhoto;
}

GtkButton* CameraPicker::cancelButton() const
{
    return m_private->cancel;
}

}
