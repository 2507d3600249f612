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

// Keys of the values kept on views; only their addresses matter.
// On the host: the toasts on screen in the order shown, the waiting toasts, the activity bubble.
char activeToastsKey = 0;
char toastQueueKey = 0;
char activityViewKey = 0;
// On a toast: its completion wrapper, its display timer, and a queued toast's duration and centre.
char toastCompletionKey = 0;
char toastTimerKey = 0;
char toastDurationKey = 0;
char toastPointKey = 0;

using ToastList = std::vector<std::shared_ptr<kit::View>>;

constexpr unsigned bubbleAutoresizingMask = kit::AutoresizingMask::FlexibleLeftMargin | kit::AutoresizingMask::FlexibleRightMargin
    | kit::AutoresizingMask::FlexibleTopMargin | kit::AutoresizingMask::FlexibleBottomMargin;
constexpr unsigned fadeInOptions = kit::AnimationOptions::CurveEaseOut | kit::AnimationOptions::AllowUserInteraction;
constexpr unsigned fadeOutOptions = kit::AnimationOptions::CurveEaseIn | kit::AnimationOptions::BeginFromCurrentState;

// The value under `key` when it is of type T; an empty slot or another kind reads as absent.
template<typename T>
const T* storedValue(const kit::View& view, const void* key)
{
    const std::any* slot = view.associatedValue(key);
    return slot ? std::any_cast<T>(slot) : nullptr;
}

std::shared_ptr<kit::View> storedView(const kit::View& view, const void* key)
{
    const auto* value = storedValue<std::shared_ptr<kit::View>>(view, key);
    return value ? *value : nullptr;
}

// The host's list under `key`, made and stored when the slot holds no list.
std::shared_ptr<ToastList> storedToastList(kit::View& host, const void* key)
{
    if (const auto* list = storedValue<std::shared_ptr<ToastList>>(host, key); list && *list)
        return *list;
    auto list = std::make_shared<ToastList>();
    host.setAssociatedValue(key, list);
    return list;
}

bool contains(const ToastList& list, const std::shared_ptr<kit::View>& view)
{
    return std::find(list.begin(), list.end(), view) != list.end();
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
    toast->setAssociatedValue(&toastTimerKey, timer);
}

void displayToast(kit::View& host, const std::shared_ptr<kit::View>& toast, double duration, kit::Point point)
{
    toast->setCenter(point);
    toast->setAlpha(0);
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
    storedToastList(host, &activeToastsKey)->push_back(toast);
    host.addSubview(toast);
    // The timer starts once the fade-in is over, also when a tap or a dismiss cut it short.
    kit::View::animate(
        sharedStyle().fadeDuration, 0, fadeInOptions, [&] { toast->setAlpha(1.0); },
        [toast, host = retained(host), duration](bool) { startToastTimer(*host, toast, duration); });
}

void showOrQueueToast(kit::View& host, std::shared_ptr<kit::View> toast, double duration, kit::Point point, ToastCompletion completion)
{
    toast->setAssociatedValue(&toastCompletionKey, std::make_shared<ToastCompletionWrapper>(std::move(completion)));
    if (ToastManager::shared().isQueueEnabled && !storedToastList(host, &activeToastsKey)->empty()) {
        toast->setAssociatedValue(&toastDurationKey, duration);
        toast->setAssociatedValue(&toastPointKey, point);
        storedToastList(host, &toastQueueKey)->push_back(std::move(toast));
        return;
    }
    displayToast(host, toast, duration, point);
}

void finishToastRemoval(const std::shared_ptr<kit::View>& toast, kit::View& host, bool didTap)
{
    // A toast dismissed again while it fades out is removed once: its completion runs once
    // and it lets in one waiting toast, not two.
    auto active = storedToastList(host, &activeToastsKey);
    if (std::find(active->begin(), active->end(), toast) == active->end())
        return;
    toast->removeFromSuperview();
    std::erase(*active, toast);
    if (const auto* wrapper = storedValue<std::shared_ptr<ToastCompletionWrapper>>(*toast, &toastCompletionKey); wrapper && *wrapper && (*wrapper)->completion) {
        auto keptWrapper = *wrapper;
        keptWrapper->completion(didTap);
    }

    // The next waiting toast goes where it was placed when it was requested.
    auto queue = storedToastList(host, &toastQueueKey);
    if (queue->empty() || !queue->front())
        return;
    auto next = queue->front();
    const auto* duration = storedValue<double>(*next, &toastDurationKey);
    const auto* point = storedValue<kit::Point>(*next, &toastPointKey);
    if (!duration || !point)
        return;
    const double nextDuration = *duration;
    const kit::Point nextPoint = *point;
    queue->erase(queue->begin());
    displayToast(host, next, nextDuration, nextPoint);
}

void fadeOutToast(kit::View& host, const std::shared_ptr<kit::View>& toast, bool fromTap)
{
    // The slot keeps the invalidated timer.
    if (const auto* timer = storedValue<std::shared_ptr<kit::Timer>>(*toast, &toastTimerKey); timer && *timer)
        (*timer)->invalidate();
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
    host.setAssociatedValue(&activityViewKey, bubble);
    host.addSubview(bubble);
    kit::View::animate(sharedStyle().fadeDuration, 0, kit::AnimationOptions::CurveEaseOut, [&] { bubble->setAlpha(1.0); });
}

void removeToastActivityView(kit::View& host)
{
    if (auto bubble = storedView(host, &activityViewKey))
        bubble->removeFromSuperview();
    host.setAssociatedValue(&activityViewKey, std::any {});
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
    auto active = storedToastList(host, &activeToastsKey);
    if (active->empty() || !active->front())
        return;
    fadeOutToast(host, active->front(), false);
}

void dismissToast(kit::View& host, const std::shared_ptr<kit::View>& toast)
{
    ASSERT(kit::isMainThread());
    if (toast && contains(*storedToastList(host, &activeToastsKey), toast))
        fadeOutToast(host, toast, false);
}

void dismissAllToasts(kit::View& host, bool includeActivity, bool clearQueue)
{
    ASSERT(kit::isMainThread());
    if (clearQueue)
        emptyToastQueue(host);
    const ToastList snapshot = *storedToastList(host, &activeToastsKey);
    for (const auto& toast : snapshot) {
        if (toast && contains(*storedToastList(host, &activeToastsKey), toast))
            fadeOutToast(host, toast, false);
    }
    if (includeActivity)
        hideActivityBubble(host);
}

void emptyToastQueue(kit::View& host)
{
    ASSERT(kit::isMainThread());
    storedToastList(host, &toastQueueKey)->clear();
}

void showActivityBubble(kit::View& host, ToastPosition position)
{
    ASSERT(kit::isMainThread());
    if (storedView(host, &activityViewKey))
        return;
    auto bubble = makeActivityIndicatorView();
    const kit::Point point = toastPlacementPoint(host, *bubble, position);
    displayActivityBubble(host, bubble, point);
}

void showActivityBubble(kit::View& host, kit::Point point)
{
    ASSERT(kit::isMainThread());
    if (storedView(host, &activityViewKey))
        return;
    displayActivityBubble(host, makeActivityIndicatorView(), point);
}

void hideActivityBubble(kit::View& host)
{
    ASSERT(kit::isMainThread());
    auto bubble = storedView(host, &activityViewKey);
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
    if (contains(*storedToastList(host, &activeToastsKey), toast))
        fadeOutToast(host, toast, false);
}

}
