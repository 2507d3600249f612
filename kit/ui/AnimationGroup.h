#pragma once

#include "kit/foundation/RunLoop.h"

#include <functional>
#include <memory>
#include <vector>

namespace kit {

class View;

// One call of View::animate: its timing, its curve, the property tracks it started on views,
// and its completion, which runs exactly once on a later turn of the main loop with
// finished = true when every track ran to its end, false when any was replaced or its view
// went away.
class AnimationGroup : public std::enable_shared_from_this<AnimationGroup> {
public:
    AnimationGroup(double start, double duration, unsigned options, std::function<void(bool)> completion);

    double start() const { return m_start; }
    double duration() const { return m_duration; }
    unsigned options() const { return m_options; }
    bool allowsUserInteraction() const;
    // The eased progress 0...1 at loop time `now`.
    double progress(double now) const;
    bool isFinished() const { return m_finished; }

    void addTrack(const std::shared_ptr<View>& view);
    // A track of this group was replaced or its view was destroyed.
    void trackInterrupted();
    // Schedules the natural end, or completes at once when no track was started.
    void commit();

    // Active groups, for a backend that redraws while something animates.
    static bool anyRunning();

private:
    void finishNaturally();
    void complete(bool finished);

    double m_start { 0 };
    double m_duration { 0 };
    unsigned m_options { 0 };
    std::function<void(bool)> m_completion;
    std::vector<std::weak_ptr<View>> m_views;
    int m_liveTracks { 0 };
    bool m_interrupted { false };
    bool m_finished { false };
    RunLoop::TimerID m_endTimer { 0 };
};

// Unit cubic Bézier timing curve with control points (x1, y1) and (x2, y2).
double cubicBezierTiming(double x1, double y1, double x2, double y2, double t);

}
