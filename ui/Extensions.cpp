/*
 * Gathers helpers the screens share: a two-step press animation, a haptic tap, a timed row flash,
 * accent-coloured alert actions, the clear-history confirmation, a web address check and the
 * progress alert. The progress alert is the only shared state: one function-local slot that
 * showProgressAlert fills only after a presentation succeeds, and that hideProgressAlert, the
 * alert's Cancel action and progressAlert then read. View work is either asserted to be on the
 * main thread or posted to the main queue.
 */
#include "ui/Extensions.h"

#include "kit/foundation/Assertions.h"
#include "kit/foundation/Bundle.h"
#include "kit/foundation/DataDetector.h"
#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/RunLoop.h"
#include "kit/foundation/URLSession.h"
#include "kit/ui/ActivityIndicatorView.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/AssetCatalog.h"
#include "kit/ui/ImpactFeedbackGenerator.h"
#include "kit/ui/TableViewCell.h"
#include "kit/ui/View.h"
#include "kit/ui/ViewController.h"

namespace vexo {

namespace {

constexpr double pressStepDuration = 0.1;
constexpr double pressScale = 1.1;
constexpr double flashDuration = 0.1;
constexpr const char* accentColorName = "AccentColor";

std::shared_ptr<kit::AlertController>& progressAlertSlot()
{
    // A function-local static, made on first use and kept for the whole run; nothing here resets
    // it.
    static std::shared_ptr<kit::AlertController> slot;
    return slot;
}

bool isOnScreen(const kit::ViewController& controller)
{
    return controller.presentingViewController() && !controller.isBeingDismissed();
}

void cancelProgressAlert()
{
    // A copy, so the alert stays alive through its own dismissal.
    auto alert = progressAlertSlot();
    if (!alert)
        return;
    // Requests are cancelled only in the dismissal's completion, after the alert has gone.
    alert->dismissViewControllerAnimated(true, [] { kit::URLSession::shared().cancelAllTasks(); });
}

}

void animateButtonPress(const std::shared_ptr<kit::View>& view, std::function<void()> completion)
{
    ASSERT(kit::isMainThread());
    // The animation blocks hold the view weakly: if it goes mid-press the steps skip it, yet the
    // completion still runs.
    std::weak_ptr<kit::View> weakView = view;
    if (view)
        view->setUserInteractionEnabled(false);
    kit::View::animate(pressStepDuration, 0, kit::AnimationOptions::CurveLinear,
        [weakView] {
            if (auto view = weakView.lock())
                view->setTransform(kit::AffineTransform::scale(pressScale, pressScale));
        },
        [weakView, completion = std::move(completion)](bool) mutable {
            // The shrink starts from the growth's completion, so the two 0.1 s steps run back to
            // back, 0.2 s in all.
            kit::View::animate(pressStepDuration, 0, kit::AnimationOptions::CurveLinear,
                [weakView] {
                    if (auto view = weakView.lock())
                        view->setTransform(kit::AffineTransform::identity());
                },
                [weakView, completion = std::move(completion)](bool) {
                    if (auto view = weakView.lock())
                        view->setUserInteractionEnabled(true);
                    if (completion)
                        completion();
                });
        });
}

void lightHapticTap()
{
    kit::ImpactFeedbackGenerator(kit::ImpactFeedbackStyle::Light).impactOccurred();
}

void flashSelection(const std::shared_ptr<kit::TableViewCell>& cell)
{
    if (!cell)
        return;
    // Both blocks hold the cell strongly, so it lives until the second one swaps in a plain
    // background 0.1 s later.
    kit::DispatchQueue::main().async([cell] {
        auto background = kit::View::make();
        background->setBackgroundColor(kit::Color::secondarySystemBackground());
        cell->setSelectedBackgroundView(background);
    });
    kit::DispatchQueue::main().asyncAfter(kit::DispatchTime::now() + flashDuration, [cell] {
        cell->setSelectedBackgroundView(kit::View::make());
    });
}

void showProgressAlert(const std::shared_ptr<kit::ViewController>& controller, std::string message, std::function<void()> completion)
{
    // The alert is built inside the main-queue block, so the caller's thread never touches views.
    kit::DispatchQueue::main().async([controller, message = std::move(message), completion = std::move(completion)]() mutable {
        auto alert = kit::AlertController::make(std::nullopt, std::move(message), kit::AlertController::Style::Alert);
        alert->addAction(accentAlertAction("Cancel", kit::AlertAction::Style::Default, [](kit::AlertAction&) { cancelProgressAlert(); }));

        // A 50-point square at 10, 5 in the alert's own view.
        auto spinner = std::make_shared<kit::ActivityIndicatorView>(kit::Rect { 10, 5, 50, 50 });
        spinner->setHidesWhenStopped(true);
        spinner->setStyle(kit::ActivityIndicatorView::Style::Medium);
        spinner->setUserInteractionEnabled(false);
        if (auto color = accentColorNamed())
            spinner->setColor(*color);
        spinner->startAnimating();
        alert->view()->addSubview(spinner);

        // Only an alert that is presented takes the slot: a refused one (the controller
        // already presents something, such as an earlier progress alert) never shows, and
        // hiding must still reach the alert that is on screen.
        if (controller && controller->presentViewController(alert, true, std::move(completion)))
            progressAlertSlot() = std::move(alert);
    });
}

void hideProgressAlert(std::function<void()> completion)
{
    // A zero delay still defers the work to a later turn of the main queue.
    kit::DispatchQueue::main().asyncAfter(kit::DispatchTime::now(), [completion = std::move(completion)]() mutable {
        auto alert = progressAlertSlot();
        if (!alert)
            return;
        // An alert already closed, such as one its Cancel action closed, is not dismissed again.
        if (!isOnScreen(*alert)) {
            if (completion)
                completion();
            return;
        }
        alert->dismissViewControllerAnimated(true, std::move(completion));
    });
}

std::shared_ptr<kit::AlertController> progressAlert()
{
    ASSERT(kit::isMainThread());
    return progressAlertSlot();
}

std::optional<std::string> shortVersion(const kit::Bundle& bundle)
{
    return bundle.stringForInfoDictionaryKey("CFBundleShortVersionString");
}

std::optional<kit::Color> accentColorNamed()
{
    return kit::colorNamed(accentColorName, kit::Bundle::main());
}

std::shared_ptr<kit::AlertAction> accentAlertAction(const std::string& title, kit::AlertAction::Style style, kit::AlertAction::Handler handler)
{
    // Without an accent colour the action keeps its default title colour.
    auto action = kit::AlertAction::make(title, style, std::move(handler));
    if (auto color = accentColorNamed())
        action->setValueForKey("titleTextColor", *color);
    return action;
}

std::shared_ptr<kit::AlertAction> greyCancelAlertAction()
{
    auto action = kit::AlertAction::make(std::string("Cancel"), kit::AlertAction::Style::Cancel, [](kit::AlertAction&) { });
    action->setValueForKey("titleTextColor", kit::Color::lightGray());
    return action;
}

std::shared_ptr<kit::AlertController> clearHistoryAlert(std::function<void()> clear)
{
    auto alert = kit::AlertController::make(std::string("Clear History"), std::string("Are you sure you wish to clear your search history? This action cannot be undone."), kit::AlertController::Style::Alert);
    alert->addAction(accentAlertAction("Clear", kit::AlertAction::Style::Default, [clear = std::move(clear)](kit::AlertAction&) {
        if (clear)
            clear();
    }));
    alert->addAction(greyCancelAlertAction());
    return alert;
}

bool isValidURL(const std::string& text)
{
    const kit::DataDetector detector(kit::DataDetector::CheckingType::Link);
    const auto length = kit::DataDetector::utf16Length(text);
    const auto match = detector.firstMatchInString(text, { 0, length });
    if (!match || match->range.length != length)
        return false;
    // A whole-text link may still be a bare host or another scheme; the parsed address must also
    // be http or https with a non-empty host.
    const auto url = kit::URL::fromString(text, true);
    return url && url->isHTTPOrHTTPS() && url->host() && !url->host()->empty();
}

}
