// View::transition: a content change shown as a transition of the view.
#include "kit/foundation/Assertions.h"
#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/RunLoop.h"
#include "kit/graphics/Image.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/View.h"
#include "kit/ui/ViewPainter.h"

#include <algorithm>

namespace kit {

namespace {

// Bits 20 to 22 of the options select the transition kind; only cross-dissolve is animated.
constexpr unsigned transitionMask = 7u << 20;

}

void View::transition(const std::shared_ptr<View>& view, double duration, unsigned options, const std::function<void()>& animations, std::function<void(bool)> completion)
{
    ASSERT(kit::isMainThread());
    auto superview = view ? view->superview() : nullptr;
    const bool crossDissolve = (options & transitionMask) == AnimationOptions::TransitionCrossDissolve;
    // In every other case the animations run at once, and the completion still runs on a later
    // main-queue turn with true.
    if (!view || !superview || !crossDissolve || duration <= 0) {
        performWithoutAnimation(animations);
        DispatchQueue::main().async([completion = std::move(completion)] {
            if (completion)
                completion(true);
        });
        return;
    }

    // The old look, as a picture laid exactly over the view, fades out while the new content
    // shows under it.
    auto snapshot = std::make_shared<ImageView>(ViewPainter::snapshotImage(*view, 2));
    // Copying the frame and transform lays the snapshot exactly over the view.
    snapshot->setFrame(view->frame());
    snapshot->setTransform(view->transform());
    snapshot->setUserInteractionEnabled(false);
    const auto& siblings = superview->subviews();
    const auto position = std::find(siblings.begin(), siblings.end(), view);
    // The snapshot is inserted right after the view, so it covers the view but stays under later
    // siblings.
    superview->insertSubview(snapshot, static_cast<size_t>(position - siblings.begin()) + 1);
    performWithoutAnimation(animations);
    // The transition bits are stripped so animate sees only the other options.
    animate(duration, 0, options & ~transitionMask, [snapshot] { snapshot->setAlpha(0); },
        [snapshot, completion = std::move(completion)](bool finished) {
            // The snapshot is removed whether or not the fade finished, and `finished` is passed
            // through.
            snapshot->removeFromSuperview();
            if (completion)
                completion(finished);
        });
}

}
