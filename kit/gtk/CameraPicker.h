#pragma once

#include "kit/ui/CaptureDevice.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kit::gtk {

// The camera picker in the window: a modal window over the app's with a live preview and the
// buttons "Take Photo" and "Cancel". Without a camera it says so and only "Cancel" is left.
//
// GStreamer runs the capture: the pipeline starts and stops on a thread of its own, frames
// come from an app sink on the streaming thread and reach the preview through the main
// context. The pipeline is torn down when the picker closes for any reason (a button, the
// window closed, its parent gone, cancelCurrent()).
//
// Where the frames come from: VEXO_CAMERA_SOURCE=videotestsrc gives a test pattern and
// =none no camera at all (both for tests); otherwise the first V4L2 capture device the process
// can open, through PipeWire's camera source where PipeWire runs and GStreamer has it.
class CameraPicker {
public:
    // Opens the picker over `parent`, replacing one already open (which answers as cancelled).
    // The completion gets the path of the photo taken, a PNG file in a private temporary
    // folder that is removed once the completion returns, or nothing when the person
    // cancelled. It runs on a later turn of the main queue.
    static void pick(GtkWindow* parent, std::function<void(std::optional<std::string>)> completion);
    // The picker now open, if any.
    static CameraPicker* current();
    // Closes the open picker as if the person cancelled it.
    static void cancelCurrent();
    // Pipelines that exist, counting those still being torn down off the main thread.
    static unsigned livePipelineCount();

    // Camera access as Linux decides it: the test sources are always authorised; a V4L2
    // capture device the process can open, or none on the machine at all (the picker then
    // says there is no camera), is authorised; devices that all refuse the process are
    // denied (their permissions, the "video" group or the seat's ACL, decide); inside a
    // sandbox that shows no device, restricted.
    static AuthorizationStatus authorizationStatus();

    ~CameraPicker();
    CameraPicker(const CameraPicker&) = delete;
    CameraPicker& operator=(const CameraPicker&) = delete;

    GtkWindow* window() const;
    // Whether a frame has reached the preview (and "Take Photo" can be used).
    bool showsPreview() const;
    // Whether the picker says that there is no camera.
    bool showsNoCameraMessage() const;
    GtkButton* takePhotoButton() const;
    GtkButton* cancelButton() const;

    struct Private;
    Private& state() const { return *m_private; }

private:
    CameraPicker();

    std::unique_ptr<Private> m_private;
};

}
