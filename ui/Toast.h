#pragma once

#include "kit/graphics/Geometry.h"
#include "ui/ToastPosition.h"
#include "ui/ToastStyle.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kit {
class GestureRecognizer;
class Image;
class Timer;
class View;
}

// Toasts: short messages in bubbles laid over a host view. A toast fades in, stays for its
// duration (counted from the end of the fade-in), and fades out; a tap dismisses it early
// when ToastManager::shared().isTapToDismissEnabled, and with isQueueEnabled further toasts
// wait until the one on screen is gone. The host also shows at most one activity bubble.
//
// The host is the first argument of every operation: any view owned by a shared_ptr (the
// state lives on the view itself). Main thread only. The completion receives true when the
// toast was dismissed by a tap; it runs after the toast has left the screen, and never for
// a request with nothing to show or a queued toast that was dropped.
namespace vexo {

using ToastCompletion = std::function<void(bool didTap)>;

// A toast with a message, a title and an image (each may be absent, not all three), placed
// at `position`, or centred on `point` in the host's coordinates.
void presentToast(kit::View& host, std::optional<std::string> message, double duration, ToastPosition position, std::optional<std::string> title, std::shared_ptr<kit::Image> image, ToastStyle style, ToastCompletion completion);
void presentToast(kit::View& host, std::optional<std::string> message, double duration, kit::Point point, std::optional<std::string> title, std::shared_ptr<kit::Image> image, ToastStyle style, ToastCompletion completion);
// A message alone, with ToastManager::shared()'s duration, position and style, and no completion.
void presentMessageToast(kit::View& host, const std::string& message);
// Shows a view the caller built, as a toast.
void showToastView(kit::View& host, std::shared_ptr<kit::View> toast, double duration, ToastPosition position, ToastCompletion completion);

// Fades out the oldest toast on screen; nothing when there is none.
void dismissFirstToast(kit::View& host);
// Fades out `toast` when it is on screen on this host; otherwise nothing.
void dismissToast(kit::View& host, const std::shared_ptr<kit::View>& toast);
// Fades out every toast on screen (completions get false). With clearQueue the waiting
// toasts are dropped first; without it each finished toast lets the next waiting one in.
void dismissAllToasts(kit::View& host, bool includeActivity, bool clearQueue);
// Drops every waiting toast; their completions are never called.
void emptyToastQueue(kit::View& host);

// A square with a spinning indicator, styled by the shared style; one per host, so a
// request while one is shown (or still fading out) is ignored.
void showActivityBubble(kit::View& host, ToastPosition position);
void showActivityBubble(kit::View& host, kit::Point point);
void hideActivityBubble(kit::View& host);

// The actions of a toast's tap recogniser and display timer, both aimed at the host.
void handleToastTapped(kit::View& host, kit::GestureRecognizer& recognizer);
void toastTimerDidFinish(kit::View& host, kit::Timer& timer);

}
