/*
 * Implements alert actions and an alert controller that the kit draws itself. loadView builds the
 * box with title and message labels and any text fields. rebuildButtons then adds one button and
 * one separator per action, in orderedActions order, and runs again whenever an action is added
 * after loading. contentSize measures, and viewDidLayoutSubviews places, the same sequence of
 * title, message, fields and action rows. presentationFrame centres the box, or pins an action
 * sheet just above the bottom safe inset. animatePresentation puts a dimming view under the box
 * and fades both. performAction lets one action per presentation dismiss the alert, and its
 * handler runs in the dismissal's completion.
 */
#include "kit/ui/AlertController.h"

#include "kit/foundation/Assertions.h"
#include "kit/ui/Button.h"
#include "kit/ui/Label.h"
#include "kit/ui/TextField.h"
#include "kit/ui/Window.h"

#include <algorithm>

namespace kit {

namespace {

constexpr double padding = 16;
constexpr double topPadding = 20;
constexpr double buttonHeight = 44;
constexpr double fieldHeight = 28;
constexpr double fieldSpacing = 8;
constexpr double separatorThickness = 0.5;
constexpr double fadeDuration = 0.2;

// numberOfLines 0 with word wrapping lets a long title take as many lines as it needs;
// messageStyle copies this and changes only the font.
TextStyle titleStyle()
{
    TextStyle style;
    style.font = Font::systemFont(17, Font::Weight::Semibold);
    style.alignment = TextAlignment::Center;
    style.numberOfLines = 0;
    style.lineBreakMode = LineBreakMode::ByWordWrapping;
    return style;
}

TextStyle messageStyle()
{
    TextStyle style = titleStyle();
    style.font = Font::systemFont(13);
    return style;
}

}

std::shared_ptr<AlertAction> AlertAction::make(std::optional<std::string> title, Style style, Handler handler)
{
    return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
}

AlertAction::AlertAction(std::optional<std::string> title, Style style, Handler handler)
    : m_title(std::move(title))
    , m_style(style)
    , m_handler(std::move(handler))
{
}

KeyValueResult AlertAction::setValueForKey(std::string_view key, const std::any& value)
{
    // Only titleTextColor is handled here; any other key goes to Object. A value that is not a
    // Color returns InvalidValue and leaves the colour unchanged.
    if (key != "titleTextColor")
        return Object::setValueForKey(key, value);
    if (const auto* color = std::any_cast<Color>(&value)) {
        m_titleTextColor = *color;
        return KeyValueResult::Set;
    }
    return KeyValueResult::InvalidValue;
}

void AlertAction::runHandler()
{
    // The handler receives the action itself and may run with no handler set.
    if (m_handler)
        m_handler(*this);
}

std::shared_ptr<AlertController> AlertController::make(std::optional<std::string> title, std::optional<std::string> message, Style style)
{
    return std::make_shared<AlertController>(std::move(title), std::move(message), style);
}

AlertController::AlertController(std::optional<std::string> title, std::optional<std::string> message, Style style)
    : m_title(std::move(title))
    , m_message(std::move(message))
    , m_style(style)
{
    setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
}

void AlertController::setMessage(std::optional<std::string> message)
{
    m_message = std::move(message);
    // The labels exist only after loadView; before that the stored message is picked up when
    // loadView runs.
    if (m_messageLabel)
        m_messageLabel->setText(m_message);
    if (isViewLoaded())
        view()->setNeedsLayout();
}

void AlertController::addAction(const std::shared_ptr<AlertAction>& action)
{
    // A null action is ignored. Duplicates are not checked, so adding the same action twice gives
    // it two buttons.
    if (!action)
        return;
    m_actions.push_back(action);
    if (isViewLoaded())
        rebuildButtons();
}

void AlertController::setPreferredAction(const std::shared_ptr<AlertAction>& action)
{
    // The preferred action must be null, which clears it, or an action already added; so addAction
    // has to come first.
    RELEASE_ASSERT(!action || std::find(m_actions.begin(), m_actions.end(), action) != m_actions.end());
    m_preferredAction = action;
}

std::shared_ptr<AlertAction> AlertController::returnKeyAction() const
{
    // A disabled preferred action makes Return do nothing; there is no fallback to another action.
    if (m_preferredAction)
        return m_preferredAction->isEnabled() ? m_preferredAction : nullptr;
    // Without a preferred action, Return takes the first enabled non-cancel action in the order
    // the actions were added.
    for (const auto& action : m_actions) {
        if (action->isEnabled() && action->style() != AlertAction::Style::Cancel)
            return action;
    }
    return nullptr;
}

std::shared_ptr<AlertAction> AlertController::escapeKeyAction() const
{
    const auto confirming = returnKeyAction();
    // Return's action can have the cancel style only when it is the preferred action. In that case
    // Escape takes the first other enabled action; otherwise it takes the first enabled cancel
    // action. Example: with [Delete, Cancel] and no preferred action, Return gives Delete and
    // Escape gives Cancel. With Cancel preferred, Return gives Cancel and Escape gives Delete.
    const bool confirmingIsCancel = confirming && confirming->style() == AlertAction::Style::Cancel;
    for (const auto& action : m_actions) {
        if (!action->isEnabled() || action == confirming)
            continue;
        if (confirmingIsCancel || action->style() == AlertAction::Style::Cancel)
            return action;
    }
    return nullptr;
}

bool AlertController::handleKey(Key key)
{
    // The alert is modal: a key it does not use goes nowhere else.
    if (auto action = key == Key::Return ? returnKeyAction() : escapeKeyAction())
        performAction(action);
    return true;
}

void AlertController::addTextField(const std::function<void(TextField&)>& configure)
{
    auto field = std::make_shared<TextField>();
    field->setBackgroundColor(Color::whiteColor());
    field->setBorder(separatorThickness, Color::systemGray());
    field->setCornerRadius(4);
    // Return in a field performs the alert's preferred action.
    field->addTarget([weakSelf = weakAs<AlertController>()](const std::shared_ptr<Object>&) {
        if (auto self = weakSelf.lock())
            self->handleKey(Key::Return);
    }, ControlEvents::PrimaryActionTriggered);
    // configure runs after the default look and target are set, so it can override them.
    if (configure)
        configure(*field);
    m_textFields.push_back(field);
    // Before loading, loadView adds the stored fields to the box.
    if (isViewLoaded()) {
        view()->addSubview(field);
        view()->setNeedsLayout();
    }
}

std::vector<std::shared_ptr<AlertAction>> AlertController::orderedActions() const
{
    // Side by side, the cancel action sits on the left; stacked, it comes last.
    auto ordered = m_actions;
    auto isCancel = [](const std::shared_ptr<AlertAction>& action) { return action->style() == AlertAction::Style::Cancel; };
    // stable_partition keeps order within each group. Side by side, [OK, Cancel] becomes [Cancel,
    // OK]. Stacked, [Cancel, Delete, Save] becomes [Delete, Save, Cancel].
    if (actionsSideBySide())
        std::stable_partition(ordered.begin(), ordered.end(), isCancel);
    else
        std::stable_partition(ordered.begin(), ordered.end(), [&](const auto& action) { return !isCancel(action); });
    return ordered;
}

bool AlertController::actionsSideBySide() const
{
    // Only the Alert style with exactly two actions puts them side by side; one, three or more
    // actions stack.
    return m_style == Style::Alert && m_actions.size() == 2;
}

void AlertController::loadView()
{
    auto box = View::make({ 0, 0, width, 100 });
    box->setBackgroundColor(Color::white(0.97));
    box->setCornerRadius(14);
    box->setClipsToBounds(true);
    box->setAccessibilityRole(AccessibilityRole::Alert);
    // The box is announced by its title, or by its message when there is no title.
    box->setAccessibilityLabel(m_title ? m_title : m_message);

    m_titleLabel = std::make_shared<Label>();
    const auto title = titleStyle();
    m_titleLabel->setFont(title.font);
    m_titleLabel->setTextAlignment(title.alignment);
    m_titleLabel->setNumberOfLines(0);
    m_titleLabel->setLineBreakMode(title.lineBreakMode);
    m_titleLabel->setText(m_title);
    box->addSubview(m_titleLabel);

    m_messageLabel = std::make_shared<Label>();
    const auto message = messageStyle();
    m_messageLabel->setFont(message.font);
    m_messageLabel->setTextAlignment(message.alignment);
    m_messageLabel->setNumberOfLines(0);
    m_messageLabel->setLineBreakMode(message.lineBreakMode);
    m_messageLabel->setText(m_message);
    box->addSubview(m_messageLabel);

    for (auto& field : m_textFields)
        box->addSubview(field);
    setView(box);
    // rebuildButtons works on view(), so it runs after setView.
    rebuildButtons();
}

void AlertController::rebuildButtons()
{
    // Old buttons and separators are removed first, so repeated rebuilds do not pile up
    // duplicates.
    for (auto& [action, button] : m_buttons)
        button->removeFromSuperview();
    for (auto& separator : m_separators)
        separator->removeFromSuperview();
    m_buttons.clear();
    m_separators.clear();
    auto box = view();
    for (const auto& action : orderedActions()) {
        auto button = Button::make();
        button->setTitle(action->title());
        button->setEnabled(action->isEnabled());
        // Colour precedence: an explicit titleTextColor first, otherwise red for destructive
        // actions, otherwise blue.
        Color color = action->titleTextColor().value_or(action->style() == AlertAction::Style::Destructive ? Color::systemRed() : Color::systemBlue());
        button->setTitleColor(color);
        button->titleLabel()->setFont(Font::systemFont(17, action->style() == AlertAction::Style::Cancel ? Font::Weight::Semibold : Font::Weight::Regular));
        button->setAccessibilityLabel(action->title());
        std::weak_ptr<AlertController> weakSelf = weakAs<AlertController>();
        // Both are weak, so a button does not keep its alert or action alive; a tap does nothing
        // once either is gone.
        std::weak_ptr<AlertAction> weakAction = action;
        button->addTarget([weakSelf, weakAction](const std::shared_ptr<Object>&) {
            auto self = weakSelf.lock();
            auto action = weakAction.lock();
            if (self && action)
                self->performAction(action);
        }, ControlEvents::TouchUpInside);
        box->addSubview(button);
        // m_buttons and m_separators grow together, one separator per button, and layout pairs
        // them by index.
        m_buttons.emplace_back(action, button);
        auto separator = View::make();
        separator->setBackgroundColor(Color::separator());
        separator->setUserInteractionEnabled(false);
        box->addSubview(separator);
        m_separators.push_back(separator);
    }
    box->setNeedsLayout();
}

std::shared_ptr<Button> AlertController::buttonForAction(const AlertAction& action)
{
    // Called for its effect, so loadView has built the buttons before the search.
    view();
    for (auto& [candidate, button] : m_buttons) {
        // Actions are matched by address, not by title.
        if (candidate.get() == &action)
            return button;
    }
    return nullptr;
}

Size AlertController::contentSize() const
{
    // Text wraps to 270 - 2 * 16 = 238 points.
    const double textWidth = width - 2 * padding;
    double height = topPadding;
    if (m_title && !m_title->empty())
        height += TextLayout::measure(*m_title, titleStyle(), textWidth).height;
    if (m_message && !m_message->empty())
        height += (m_title ? 2 : 0) + TextLayout::measure(*m_message, messageStyle(), textWidth).height;
    if (!m_textFields.empty())
        height += padding + m_textFields.size() * fieldHeight + (m_textFields.size() - 1) * fieldSpacing;
    height += topPadding;
    if (!m_actions.empty())
        height += actionsSideBySide() ? buttonHeight : m_actions.size() * buttonHeight;
    return { width, height };
}

void AlertController::viewDidLayoutSubviews()
{
    const double textWidth = width - 2 * padding;
    double y = topPadding;
    // A height of 0 asks the label for its height at the fixed text width; an absent or empty text
    // takes no space.
    const Size titleSize = m_title && !m_title->empty() ? m_titleLabel->sizeThatFits({ textWidth, 0 }) : Size {};
    m_titleLabel->setFrame({ padding, y, textWidth, titleSize.height });
    y += titleSize.height;
    const Size messageSize = m_message && !m_message->empty() ? m_messageLabel->sizeThatFits({ textWidth, 0 }) : Size {};
    if (messageSize.height > 0 && titleSize.height > 0)
        y += 2;
    m_messageLabel->setFrame({ padding, y, textWidth, messageSize.height });
    y += messageSize.height;
    if (!m_textFields.empty()) {
        y += padding;
        for (size_t i = 0; i < m_textFields.size(); ++i) {
            m_textFields[i]->setFrame({ padding, y, textWidth, fieldHeight });
            // The 8-point spacing goes only between fields, not after the last one.
            y += fieldHeight + (i + 1 < m_textFields.size() ? fieldSpacing : 0);
        }
    }
    y += topPadding;
    const double boxWidth = view()->bounds().width();
    if (actionsSideBySide()) {
        const double half = boxWidth / 2;
        for (size_t i = 0; i < m_buttons.size(); ++i) {
            // With a 270-point box, half is 135. Separator 0 is a hairline across the top of the
            // row, and separator 1 is a vertical hairline between the two buttons.
            m_buttons[i].second->setFrame({ i * half, y, half, buttonHeight });
            m_separators[i]->setFrame(i == 0 ? Rect { 0, y, boxWidth, separatorThickness } : Rect { half, y, separatorThickness, buttonHeight });
        }
    } else {
        for (size_t i = 0; i < m_buttons.size(); ++i) {
            m_buttons[i].second->setFrame({ 0, y, boxWidth, buttonHeight });
            // Every stacked button gets a hairline along its top edge.
            m_separators[i]->setFrame({ 0, y, boxWidth, separatorThickness });
            y += buttonHeight;
        }
    }
}

Rect AlertController::presentationFrame(const Window& window) const
{
    const Size size = contentSize();
    const Rect area = window.bounds();
    if (m_style == Style::ActionSheet) {
        // An action sheet is centred horizontally with its bottom 8 points above the window's
        // bottom safe inset; an alert is centred both ways.
        const double bottom = area.height() - window.windowSafeAreaInsets().bottom - 8;
        return { (area.width() - size.width) / 2, bottom - size.height, size.width, size.height };
    }
    return { (area.width() - size.width) / 2, (area.height() - size.height) / 2, size.width, size.height };
}

unsigned AlertController::presentationAutoresizingMask() const
{
    // Only the margins are flexible, so the box keeps its size when the window resizes and just
    // moves.
    return AutoresizingMask::FlexibleLeftMargin | AutoresizingMask::FlexibleRightMargin | AutoresizingMask::FlexibleTopMargin | AutoresizingMask::FlexibleBottomMargin;
}

void AlertController::animatePresentation(View& box, bool appearing, bool animated, std::function<void()> done)
{
    auto window = box.superview();
    if (appearing && window) {
        // Cleared on each appearance so a re-presented alert accepts an action again.
        m_actionTaken = false;
        // Typing goes to the first field as soon as the alert shows; without a field, no field
        // under the alert keeps taking it.
        if (!m_textFields.empty())
            m_textFields.front()->becomeFirstResponder();
        else if (auto field = box.window() ? std::dynamic_pointer_cast<TextField>(box.window()->firstResponder()) : nullptr)
            field->resignFirstResponder();
        m_dimmingView = View::make(window->bounds());
        m_dimmingView->setBackgroundColor(Color::black().withAlphaComponent(0.2));
        m_dimmingView->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        const auto& siblings = window->subviews();
        // Inserting at the box's own index puts the dimming view directly below the box.
        const auto index = static_cast<size_t>(std::find_if(siblings.begin(), siblings.end(), [&](const auto& view) { return view.get() == &box; }) - siblings.begin());
        window->insertSubview(m_dimmingView, index);
        // Animated appearances start both views transparent so they can fade in.
        m_dimmingView->setAlpha(animated ? 0 : 1);
        box.setAlpha(animated ? 0 : 1);
    }
    // A local copy, because m_dimmingView is cleared below before the disappearing animation's
    // completion runs.
    auto dimming = m_dimmingView;
    View::animate(animated ? fadeDuration : 0, 0, AnimationOptions::CurveEaseInOut,
        [&box, dimming, appearing] {
            box.setAlpha(appearing ? 1 : 0);
            if (dimming)
                dimming->setAlpha(appearing ? 1 : 0);
        },
        [dimming, appearing, done = std::move(done)](bool) {
            // The dimming view is removed only after it has faded out, and done runs in both
            // directions.
            if (!appearing && dimming)
                dimming->removeFromSuperview();
            done();
        });
    if (!appearing)
        m_dimmingView = nullptr;
}

void AlertController::performAction(const std::shared_ptr<AlertAction>& action)
{
    // Stops a second action from one presentation, such as a double tap or a key press followed by
    // a tap.
    if (!action || !action->isEnabled() || m_actionTaken)
        return;
    m_actionTaken = true;
    // The alert goes first; the handler runs once it has gone.
    dismissViewControllerAnimated(true, [action] { action->runHandler(); });
}

}
