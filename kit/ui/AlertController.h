#pragma once

#include "kit/graphics/Color.h"
#include "kit/ui/ViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

class Button;
class Label;
class TextField;
class View;

// One button of an alert.
class AlertAction : public Object {
public:
    enum class Style { Default = 0, Cancel = 1, Destructive = 2 };
    using Handler = std::function<void(AlertAction&)>;

    static std::shared_ptr<AlertAction> make(std::optional<std::string> title, Style style, Handler handler = {});
    AlertAction(std::optional<std::string> title, Style style, Handler handler);

    const std::optional<std::string>& title() const { return m_title; }
    Style style() const { return m_style; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // The colour of the title, set by key ("titleTextColor") as the platform allows.
    const std::optional<Color>& titleTextColor() const { return m_titleTextColor; }
    KeyValueResult setValueForKey(std::string_view key, const std::any& value) override;
    void runHandler();

private:
    std::optional<std::string> m_title;
    Style m_style { Style::Default };
    Handler m_handler;
    bool m_enabled { true };
    std::optional<Color> m_titleTextColor;
};

// A message with buttons over the screen, presented and dismissed like any controller. Its
// view is the alert's box; a dimming view covers the rest of the window while it is shown.
// Tapping a button dismisses the alert and runs the button's handler once it has gone.
class AlertController : public ViewController {
public:
    enum class Style { ActionSheet = 0, Alert = 1 };
    static constexpr double width = 270;

    static std::shared_ptr<AlertController> make(std::optional<std::string> title, std::optional<std::string> message, Style style);
    AlertController(std::optional<std::string> title, std::optional<std::string> message, Style style);
    const char* typeName() const override { return "AlertController"; }

    const std::optional<std::string>& alertTitle() const { return m_title; }
    const std::optional<std::string>& message() const { return m_message; }
    void setMessage(std::optional<std::string> message);
    Style preferredStyle() const { return m_style; }
    const std::vector<std::shared_ptr<AlertAction>>& actions() const { return m_actions; }
    void addAction(const std::shared_ptr<AlertAction>& action);
    const std::vector<std::shared_ptr<TextField>>& textFields() const { return m_textFields; }
    void addTextField(const std::function<void(TextField&)>& configure = {});

    // The action Return performs; it must be one of the alert's actions. Without one, Return
    // performs the first enabled action that is not of the cancel style.
    const std::shared_ptr<AlertAction>& preferredAction() const { return m_preferredAction; }
    void setPreferredAction(const std::shared_ptr<AlertAction>& action);
    // What Return and Escape perform, if anything: Return the preferred action; Escape the
    // cancel-style action, or, where the preferred action itself has the cancel style (a
    // confirming action styled to stand out), the alert's other enabled action.
    std::shared_ptr<AlertAction> returnKeyAction() const;
    std::shared_ptr<AlertAction> escapeKeyAction() const;
    // Return and Escape reach the alert while it is in front; it takes every key it is given.
    bool handleKey(Key key) override;

    // What a tap on the action's button does.
    void performAction(const std::shared_ptr<AlertAction>& action);
    // The button shown for an action (after the view has loaded).
    std::shared_ptr<Button> buttonForAction(const AlertAction& action);

    void loadView() override;
    void viewDidLayoutSubviews() override;
    // The box's size for its content.
    Size contentSize() const;

protected:
    Rect presentationFrame(const Window& window) const override;
    unsigned presentationAutoresizingMask() const override;
    void animatePresentation(View& view, bool appearing, bool animated, std::function<void()> done) override;

private:
    void rebuildButtons();
    std::vector<std::shared_ptr<AlertAction>> orderedActions() const;
    bool actionsSideBySide() const;

    std::optional<std::string> m_title;
    std::optional<std::string> m_message;
    Style m_style { Style::Alert };
    std::vector<std::shared_ptr<AlertAction>> m_actions;
    std::shared_ptr<AlertAction> m_preferredAction;
    std::vector<std::shared_ptr<TextField>> m_textFields;
    std::shared_ptr<Label> m_titleLabel;
    std::shared_ptr<Label> m_messageLabel;
    std::vector<std::pair<std::shared_ptr<AlertAction>, std::shared_ptr<Button>>> m_buttons;
    std::vector<std::shared_ptr<View>> m_separators;
    std::shared_ptr<View> m_dimmingView;
    bool m_actionTaken { false };
};

}
