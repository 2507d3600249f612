#include "kit/gtk/Haptics.h"

#include "kit/gtk/GErrorHolder.h"
#include "kit/gtk/GObjectHandle.h"

#define LIBFEEDBACK_USE_UNSTABLE_API
#include <libfeedback.h>

#include <utility>

namespace kit::gtk {

namespace {

void triggered(GObject* source, GAsyncResult* result, gpointer)
{
    // The reference the tap handed over when it started.
    auto event = GObjectHandle<LfbEvent>::adopt(LFB_EVENT(source));
    // Errors (no feedbackd on the bus, no profile for the event) are not worth reporting.
    lfb_event_trigger_feedback_finish(event.get(), result, nullptr);
}

}

Haptics::Haptics(const char* applicationID)
    : m_applicationID(applicationID)
{
}

Haptics::~Haptics()
{
    if (m_initialized)
        lfb_uninit();
}

void Haptics::impact(ImpactFeedbackStyle style)
{
    // Connect on the first tap, not at launch: most machines have no feedbackd.
    if (!std::exchange(m_tried, true)) {
        GErrorHolder error;
        m_initialized = lfb_init(m_applicationID.c_str(), error.outPointer());
    }
    if (!m_initialized)
        return;
    // feedbackd's event names: a light tap is a button release, the others a button press.
    auto event = GObjectHandle<LfbEvent>::adopt(lfb_event_new(style == ImpactFeedbackStyle::Light ? "button-released" : "button-pressed"));
    // The event lives until the tap finishes: triggered() adopts the reference back.
    auto* pending = event.release();
    lfb_event_trigger_feedback_async(pending, nullptr, triggered, nullptr);
}

}
