#include "ui/Toast.h"

#include "kit/foundation/Assertions.h"
#include "kit/foundation/RunLoop.h"
#include "kit/foundation/Timer.h"
#include "kit/ui/ActivityIndicatorView.h"
#include "kit/ui/GestureRecognizer.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/View.h"
#include "ui/ToastCompletionWrapper.h"
#include "ui/ToastError.h"
#include "ui/ToastManager.h"

#include <algorithm>
#include <any>
#include <climits>
#include <variant>
#include <vector>

namespace vexo {

namespace {

// A toast handed over for showing: its view, and what showing and removing it needs.
struct ToastRecord {
    std::shared_ptr<kit::View> view {};
    std::shared_ptr<ToastCompletionWrapper> completionWrapper {};
    // The display timer, once the fade-in is over; kept after it is invalidated.
    std::shared_ptr<kit::Timer> timer {};
    // Where and how long the toast shows, decided when it was requested (a queued toast
    // keeps them until its turn).
    double duration { 0 };
    kit::Point point {};
};

// What a host shows: the toasts on screen in the order shown, the waiting toasts, and the
// activity bubble (kept until it has faded out).
struct ToastHostState {
    std::vector<ToastRecord> activeToasts {};
    std::vector<ToastRecord> toastQueue {};
    std::shared_ptr<kit::View> activityView {};
};

// The host keeps its state in one associated value; only the key's address matters.
char toastHostStateKey = 0;

constexpr unsigned bubbleAutoresizingMask = kit::AutoresizingMask::FlexibleLeftMargin | kit::AutoresizingMask::FlexibleRightMargin
    | kit::AutoresizingMask::FlexibleTopMargin | kit::AutoresizingMask::FlexibleBottomMargin;
constexpr unsigned fadeInOptions = kit::AnimationOptions::CurveEaseOut | kit::AnimationOptions::AllowUserInteraction;
constexpr unsigned fadeOutOptions = kit::AnimationOptions::CurveEaseIn | kit::AnimationOptions::BeginFromCurrentState;

// The host's state, made and stored on first use. It lives as long as the host.
ToastHostState& toastState(kit::View& host)
{
    if (const auto* slot = host.associatedValue(&toastHostStateKey)) {
        if (const auto* state = std::any_cast<std::shared_ptr<ToastHostState>>(slot))
            return **state;
    }
    auto state = std::make_shared<ToastHostState>();
    host.setAssociatedValue(&toastHostStateKey, state);
    return *state;
}

ToastRecord* findToast(std::vector<ToastRecord>& records, const std::shared_ptr<kit::View>& view)
{
    const auto it = std::find_if(records.begin(), records.end(), [&](const ToastRecord& record) { return record.view == view; });
    return it == records.end() ? nullptr : &*it;
}

bool isActive(kit::View& host, const std::shared_ptr<kit::View>& toast)
{
    return findToast(toastState(host).activeToasts, toast) != nullptr;
}

std::shared_ptr<kit::View> retained(kit::View& view)
{
    return std::static_pointer_cast<kit::View>(view.shared_from_this());
}

const ToastStyle& sharedStyle()
{
    ASSERT(kit::isMainThread());
    return ToastManager::shared().style;
}

std::shared_ptr<kit::Label> makeLabel(const std::string& text, int64_t numberOfLines, const kit::Font& font, kit::TextAlignment alignment, kit::Color color)
{
    auto label = std::make_shared<kit::Label>();
    label->setText(text);
    label->setNumberOfLines(static_cast<int>(std::clamp<int64_t>(numberOfLines, INT_MIN, INT_MAX)));
    label->setFont(font);
    label->setTextAlignment(alignment);
    label->setLineBreakMode(kit::LineBreakMode::ByTruncatingTail);
    label->setTextColor(color);
    label->setBackgroundColor(kit::Color::clear());
    return label;
}

std::variant<std::shared_ptr<kit::View>, ToastError> buildToastView(kit::View& host, const std::optional<std::string>& message, const std::optional<std::string>& title, const std::shared_ptr<kit::Image>& image, const ToastStyle& style)
{
    if (!message && !title && !image)
        return ToastError::missingParameters;

    auto bubble = std::make_shared<kit::View>();
    bubble->setBackgroundColor(style.backgroundColor);
    bubble->setAutoresizingMask(bubbleAutoresizingMask);
    bubble->setCornerRadius(style.cornerRadius);
    if (style.displayShadow) {
        // A toast's shadow is black whatever shadowColor says; that colour is the activity bubble's.
        bubble->setShadowColor(kit::Color::black());
        bubble->setShadowOpacity(style.shadowOpacity);
        bubble->setShadowRadius(style.shadowRadius);
        bubble->setShadowOffset(style.shadowOffset);
    }

    std::shared_ptr<kit::ImageView> imageView;
    double imageLeft = 0;
    kit::Size imageSize;
    if (image) {
        imageView = std::make_shared<kit::ImageView>(image);
        imageView->setContentMode(kit::ContentMode::ScaleAspectFit);
        imageView->setFrame({ style.horizontalPadding, style.verticalPadding, style.imageSize.width, style.imageSize.height });
        imageLeft = style.horizontalPadding;
        imageSize = imageView->bounds().size;
    }

    const kit::Size hostSize = host.bounds().size;
    const double maxWidth = hostSize.width * style.maxWidthPercentage - imageSize.width;
    const double maxHeight = hostSize.height * style.maxHeightPercentage;

    std::shared_ptr<kit::Label> titleLabel;
    if (title) {
        titleLabel = makeLabel(*title, style.titleNumberOfLines, style.titleFont, style.titleAlignment, style.titleColor);
        const kit::Size fitted = titleLabel->sizeThatFits({ maxWidth, maxHeight });
        titleLabel->setFrame({ 0, 0, fitted.width, fitted.height });
    }

    std::shared_ptr<kit::Label> messageLabel;
    if (message) {
        messageLabel = makeLabel(*message, style.messageNumberOfLines, style.messageFont, style.messageAlignment, style.messageColor);
        const kit::Size fitted = messageLabel->sizeThatFits({ maxWidth, maxHeight });
        messageLabel->setFrame({ 0, 0, std::min(maxWidth, fitted.width), std::min(maxHeight, fitted.height) });
    }

    // An absent label counts as a zero rectangle at the origin.
    const double textX = imageLeft + imageSize.width + style.horizontalPadding;
    kit::Rect titleRect;
    if (titleLabel)
        titleRect = { { textX, style.verticalPadding }, titleLabel->bounds().size };
    kit::Rect messageRect;
    if (messageLabel)
        messageRect = { { textX, titleRect.y() + titleRect.height() + style.verticalPadding }, messageLabel->bounds().size };

    const double longerWidth = std::max(titleRect.width(), messageRect.width());
    const double longerX = std::max(titleRect.x(), messageRect.x());
    const double bubbleWidth = std::max(imageSize.width + 2 * style.horizontalPadding, longerX + longerWidth + style.horizontalPadding);
    const double imageBoxHeight = imageSize.height + 2 * style.verticalPadding;
    // The bubble reaches below the message; a title without a message is held the same way,
    // so the title never hangs out of its bubble.
    const kit::Rect& lowestText = messageLabel || !titleLabel ? messageRect : titleRect;
    const double bubbleHeight = std::max(lowestText.y() + lowestText.height() + style.verticalPadding, imageBoxHeight);
    bubble->setFrame({ 0, 0, bubbleWidth, bubbleHeight });

    // Both labels take the width of the wider one.
    if (titleLabel) {
        titleLabel->setFrame({ titleRect.x(), titleRect.y(), longerWidth, titleRect.height() });
        bubble->addSubview(titleLabel);
    }
    if (messageLabel) {
        messageLabel->setFrame({ messageRect.x(), messageRect.y(), longerWidth, messageRect.height() });
        bubble->addSubview(messageLabel);
    }
    if (imageView)
        bubble->addSubview(imageView);
    return bubble;
}

// The centre for a view of the given frame height. The padding to the safe area is the shared
// style's, whatever style the view was built with.
kit::Point toastPlacementPoint(const kit::View& host, const kit::View& toast, ToastPosition position)
{
    const double pad = sharedStyle().verticalPadding;
    const kit::EdgeInsets insets = host.safeAreaInsets();
    const kit::Size size = host.bounds().size;
    const double height = toast.frame().height();
    switch (position) {
    case ToastPosition::top:
        return { size.width * 0.5, pad + insets.top + height * 0.5 };
    case ToastPosition::center:
        return { size.width * 0.5, size.height * 0.5 };
    case ToastPosition::bottom:
        break;
    }
    return { size.width * 0.5, size.height - height * 0.5 - (pad + insets.bottom) };
}

// The display timer holds the host and the toast until it fires or is invalidated.
void startToastTimer(kit::View& host, const std::shared_ptr<kit::View>& toast, double duration)
{
    auto timer = kit::Timer::create(duration, [host = retained(host)](kit::Timer& timer) { toastTimerDidFinish(*host, timer); }, std::any(toast), false);
    kit::RunLoop::main().addTimer(timer, kit::RunLoopMode::Common);
    // A toast already gone (a fade-in cut short) keeps no timer; the timer finds it gone when it fires.
    if (auto* record = findToast(toastState(host).activeToasts, toast))
        record->timer = std::move(timer);
}

void displayToast(kit::View& host, ToastRecord record)
{
    const auto toast = record.view;
    const double duration = record.duration;
    toast->setCenter(record.point);
    toast->setAlpha(0);
    // Over whatever is presented over the host (a popover), so the message can be read.
    toast->setKeepsInFront(true);
    if (ToastManager::shared().isTapToDismissEnabled) {
        // The recogniser lives on the toast, which the host holds: it must not hold the host.
        auto recognizer = std::make_shared<kit::TapGestureRecognizer>([weakHost = std::weak_ptr<kit::View>(retained(host))](kit::GestureRecognizer& recognizer) {
            if (auto host = weakHost.lock())
                handleToastTapped(*host, recognizer);
        });
        toast->addGestureRecognizer(recognizer);
        toast->setUserInteractionEnabled(true);
        toast->setExclusiveTouch(true);
    }
    toastState(host).activeToasts.push_back(std::move(record));
    host.addSubview(toast);
    // The timer starts once the fade-in is over, also when a tap or a dismiss cut it short.
    kit::View::animate(
        sharedStyle().fadeDuration, 0, fadeInOptions, [&] { toast->setAlpha(1.0); },
        [toast, host = retained(host), duration](bool) { startToastTimer(*host, toast, duration); });
}

void showOrQueueToast(kit::View& host, std::shared_ptr<kit::View> toast, double duration, kit::Point point, ToastCompletion completion)
{
    ToastRecord record {
        .view = std::move(toast),
        .completionWrapper = std::make_shared<ToastCompletionWrapper>(std::move(completion)),
        .timer = nullptr,
        .duration = duration,
        .point = point,
    };
    auto& state = toastState(host);
    if (ToastManager::shared().isQueueEnabled && !state.activeToasts.empty()) {
        state.toastQueue.push_back(std::move(record));
        return;
    }
    displayToast(host, std::move(record));
}

void finishToastRemoval(const std::shared_ptr<kit::View>& toast, kit::View& host, bool didTap)
{
    // A toast dismissed again while it fades out is removed once: its completion runs once
    // and it lets in one waiting toast, not two.
    auto& active = toastState(host).activeToasts;
    auto* record = findToast(active, toast);
    if (!record)
        return;
    const auto wrapper = record->completionWrapper;
    toast->removeFromSuperview();
    std::erase_if(active, [&](const ToastRecord& record) { return record.view == toast; });
    if (wrapper && wrapper->completion)
        wrapper->completion(didTap);

    // The next waiting toast goes where it was placed when it was requested. The completion
    // may have changed the queue: it is read afresh.
    auto& queue = toastState(host).toastQueue;
    if (queue.empty() || !queue.front().view)
        return;
    auto next = std::move(queue.front());
    queue.erase(queue.begin());
    displayToast(host, std::move(next));
}

void fadeOutToast(kit::View& host, const std::shared_ptr<kit::View>& toast, bool fromTap)
{
    // The record keeps the invalidated timer.
    if (auto* record = findToast(toastState(host).activeToasts, toast); record && record->timer)
        record->timer->invalidate();
    kit::View::animate(
        sharedStyle().fadeDuration, 0, fadeOutOptions, [&] { toast->setAlpha(0); },
        [toast, host = retained(host), fromTap](bool) { finishToastRemoval(toast, *host, fromTap); });
}

std::shared_ptr<kit::View> makeActivityIndicatorView()
{
    const ToastStyle& style = sharedStyle();
    auto bubble = std::make_shared<kit::View>(kit::Rect { { 0, 0 }, style.activitySize });
    bubble->setBackgroundColor(style.activityBackgroundColor);
    bubble->setAutoresizingMask(bubbleAutoresizingMask);
    bubble->setCornerRadius(style.cornerRadius);
    if (style.displayShadow) {
        bubble->setShadowColor(style.shadowColor);
        bubble->setShadowOpacity(style.shadowOpacity);
        bubble->setShadowRadius(style.shadowRadius);
        bubble->setShadowOffset(style.shadowOffset);
    }
    auto indicator = std::make_shared<kit::ActivityIndicatorView>(kit::ActivityIndicatorView::Style::Large);
    const kit::Size size = bubble->bounds().size;
    indicator->setCenter({ size.width / 2, size.height / 2 });
    bubble->addSubview(indicator);
    indicator->setColor(style.activityIndicatorColor);
    indicator->startAnimating();
    return bubble;
}

void displayActivityBubble(kit::View& host, const std::shared_ptr<kit::View>& bubble, kit::Point point)
{
    bubble->setAlpha(0);
    bubble->setCenter(point);
    bubble->setKeepsInFront(true);
    toastState(host).activityView = bubble;
    host.addSubview(bubble);
    kit::View::animate(sharedStyle().fadeDuration, 0, kit::AnimationOptions::CurveEaseOut, [&] { bubble->setAlpha(1.0); });
}

void removeToastActivityView(kit::View& host)
{
    auto& state = toastState(host);
    if (auto bubble = std::move(state.activityView))
        bubble->removeFromSuperview();
}

}

void presentToast(kit::View& host, std::optional<std::string> message, double duration, ToastPosition position, std::optional<std::string> title, std::shared_ptr<kit::Image> image, ToastStyle style, ToastCompletion completion)
{
    ASSERT(kit::isMainThread());
    auto built = buildToastView(host, message, title, image, style);
    auto* toast = std::get_if<std::shared_ptr<kit::View>>(&built);
    // Nothing to show: dropped without a word, and the completion never runs.
    if (!toast)
        return;
    const kit::Point point = toastPlacementPoint(host, **toast, position);
    showOrQueueToast(host, std::move(*toast), duration, point, std::move(completion));
}

void presentToast(kit::View& host, std::optional<std::string> message, double duration, kit::Point point, std::optional<std::string> title, std::shared_ptr<kit::Image> image, ToastStyle style, ToastCompletion completion)
{
    ASSERT(kit::isMainThread());
    auto built = buildToastView(host, message, title, image, style);
    auto* toast = std::get_if<std::shared_ptr<kit::View>>(&built);
    if (!toast)
        return;
    showOrQueueToast(host, std::move(*toast), duration, point, std::move(completion));
}

void presentMessageToast(kit::View& host, const std::string& message)
{
    const auto& settings = ToastManager::shared();
    presentToast(host, message, settings.duration, settings.position, std::nullopt, nullptr, settings.style, {});
}

void showToastView(kit::View& host, std::shared_ptr<kit::View> toast, double duration, ToastPosition position, ToastCompletion completion)
{
    ASSERT(kit::isMainThread());
    if (!toast)
        return;
    const kit::Point point = toastPlacementPoint(host, *toast, position);
    showOrQueueToast(host, std::move(toast), duration, point, std::move(completion));
}

void dismissFirstToast(kit::View& host)
{
    ASSERT(kit::isMainThread());
    const auto& active = toastState(host).activeToasts;
    if (active.empty() || !active.front().view)
        return;
    fadeOutToast(host, active.front().view, false);
}

void dismissToast(kit::View& host, const std::shared_ptr<kit::View>& toast)
{
    ASSERT(kit::isMainThread());
    if (toast && isActive(host, toast))
        fadeOutToast(host, toast, false);
}

void dismissAllToasts(kit::View& host, bool includeActivity, bool clearQueue)
{
    ASSERT(kit::isMainThread());
    if (clearQueue)
        emptyToastQueue(host);
    std::vector<std::shared_ptr<kit::View>> snapshot;
    for (const auto& record : toastState(host).activeToasts)
        snapshot.push_back(record.view);
    for (const auto& toast : snapshot) {
        if (toast && isActive(host, toast))
            fadeOutToast(host, toast, false);
    }
    if (includeActivity)
        hideActivityBubble(host);
}

void emptyToastQueue(kit::View& host)
{
    ASSERT(kit::isMainThread());
    toastState(host).toastQueue.clear();
}

void showActivityBubble(kit::View& host, ToastPosition position)
{
    ASSERT(kit::isMainThread());
    if (toastState(host).activityView)
        return;
    auto bubble = makeActivityIndicatorView();
    const kit::Point point = toastPlacementPoint(host, *bubble, position);
    displayActivityBubble(host, bubble, point);
}

void showActivityBubble(kit::View& host, kit::Point point)
{
    ASSERT(kit::isMainThread());
    if (toastState(host).activityView)
        return;
    displayActivityBubble(host, makeActivityIndicatorView(), point);
}

void hideActivityBubble(kit::View& host)
{
    ASSERT(kit::isMainThread());
    auto bubble = toastState(host).activityView;
    if (!bubble)
        return;
    // The bubble stays in its slot until it has faded out, so a show request meanwhile is ignored.
    kit::View::animate(
        sharedStyle().fadeDuration, 0, fadeOutOptions, [&] { bubble->setAlpha(0); },
        [host = retained(host)](bool) { removeToastActivityView(*host); });
}

void handleToastTapped(kit::View& host, kit::GestureRecognizer& recognizer)
{
    if (auto toast = recognizer.view())
        fadeOutToast(host, toast, true);
}

void toastTimerDidFinish(kit::View& host, kit::Timer& timer)
{
    const auto* userInfo = std::any_cast<std::shared_ptr<kit::View>>(&timer.userInfo());
    if (!userInfo || !*userInfo)
        return;
    // A copy: fading out invalidates the timer, which lets go of its user information.
    const auto toast = *userInfo;
    if (isActive(host, toast))
        fadeOutToast(host, toast, false);
}

}
