#include "kit/gtk/Haptics.h"

#define LIBFEEDBACK_USE_UNSTABLE_API
#include <libfeedback.h>

#include <utility>

namespace kit::gtk {

namespace {

void triggered(GObject* source, GAsyncResult* result, gpointer)
{
    // Errors (no feedbackd on the bus, no profile for the event) are not worth reporting.
    lfb_event_trigger_feedback_finish(LFB_EVENT(source), result, nullptr);
    g_object_unref(source);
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
        GError* error = nullptr;
        m_initialized = lfb_init(m_applicationID.c_str(), &error);
        if (error)
            g_error_free(error);
    }
    if (!m_initialized)
        return;
    // feedbackd's event names: a light tap is a button release, the others a button press.
    auto* event = lfb_event_new(style == ImpactFeedbackStyle::Light ? "button-released" : "button-pressed");
    lfb_event_trigger_feedback_async(event, nullptr, triggered, nullptr);
}

}
