/*
 * Tracks a group of view property animations that share a start time, duration, options and one
 * completion. Views register tracks with addTrack. commit then schedules finishNaturally at start
 * plus duration on the main run loop, or completes at once when no track was added.
 * finishNaturally releases each still-alive view's tracks that belong to this group and completes
 * with true unless a track was interrupted. Once every track has been interrupted,
 * trackInterrupted cancels the timer and completes early with false. complete acts only once and
 * posts the completion instead of calling it directly.
 */
#include "kit/ui/AnimationGroup.h"

#include "kit/ui/View.h"

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

// Counts groups constructed but not yet completed; anyRunning reads it.
int runningGroups = 0;

}

AnimationGroup::AnimationGroup(double start, double duration, unsigned options, std::function<void(bool)> completion)
    : m_start(start)
    , m_duration(duration)
    , m_options(options)
    , m_completion(std::move(completion))
{
    ++runningGroups;
}

bool AnimationGroup::anyRunning()
{
    return runningGroups > 0;
}

bool AnimationGroup::allowsUserInteraction() const
{
    return m_options & AnimationOptions::AllowUserInteraction;
}

double AnimationGroup::progress(double now) const
{
    // With no duration, progress jumps from 0 to 1 at the start time.
    if (m_duration <= 0)
        return now >= m_start ? 1 : 0;
    const double t = std::clamp((now - m_start) / m_duration, 0.0, 1.0);
    // Bits 16 and 17 select the curve; any value other than the three listed uses ease-in-out.
    // Linear at t = 0.5 gives 0.5.
    switch (m_options & (3u << 16)) {
    case AnimationOptions::CurveEaseIn:
        return cubicBezierTiming(0.42, 0, 1, 1, t);
    case AnimationOptions::CurveEaseOut:
        return cubicBezierTiming(0, 0, 0.58, 1, t);
    case AnimationOptions::CurveLinear:
        return t;
    default:
        return cubicBezierTiming(0.42, 0, 0.58, 1, t);
    }
}

void AnimationGroup::addTrack(const std::shared_ptr<View>& view)
{
    ++m_liveTracks;
    m_views.push_back(view);
}

void AnimationGroup::trackInterrupted()
{
    m_interrupted = true;
    if (--m_liveTracks <= 0 && !m_finished) {
        if (m_endTimer)
            RunLoop::main().cancel(m_endTimer);
        m_endTimer = 0;
        complete(false);
    }
}

void AnimationGroup::commit()
{
    if (m_liveTracks == 0) {
        complete(true);
        return;
    }
    // The timer captures the group strongly, keeping it alive until it fires.
    m_endTimer = RunLoop::main().postAt(m_start + std::max(0.0, m_duration), [self = shared_from_this()] { self->finishNaturally(); });
}

void AnimationGroup::finishNaturally()
{
    m_endTimer = 0;
    if (m_finished)
        return;
    auto self = shared_from_this();
    for (auto& weakView : m_views) {
        auto view = weakView.lock();
        if (!view)
            continue;
        auto release = [&](auto& track) {
            // Only tracks still owned by this group are reset, so a newer animation on the same
            // property is left running.
            if (track && track->group == self)
                track.reset();
        };
        release(view->m_alphaTrack);
        release(view->m_transformTrack);
        release(view->m_centerTrack);
        release(view->m_boundsTrack);
        view->notifyChange(ViewChange::Appearance);
    }
    m_views.clear();
    complete(!m_interrupted);
}

void AnimationGroup::complete(bool finished)
{
    if (m_finished)
        return;
    m_finished = true;
    --runningGroups;
    auto completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion)
        RunLoop::main().post([completion = std::move(completion), finished] { completion(finished); });
}

double cubicBezierTiming(double x1, double y1, double x2, double y2, double t)
{
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    auto curve = [](double p1, double p2, double s) {
        const double u = 1 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    // Solve x(s) = t for s by bisection: x is monotonic on [0, 1] for valid timing curves.
    double low = 0, high = 1, s = t;
    // Sixty halvings narrow the interval far below double precision.
    for (int i = 0; i < 60; ++i) {
        s = (low + high) / 2;
        if (curve(x1, x2, s) < t)
            low = s;
        else
            high = s;
    }
    return curve(y1, y2, s);
}

}
