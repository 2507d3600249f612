/*
 * Implements a share sheet that the kit draws itself. loadView builds a translucent full-size
 * backdrop that closes the sheet on tap. Over it sits a panel holding a label with the first
 * item's text and one button for each offered action. link and plainText choose the buttons: an
 * address item, or a text that parses as a single http(s) address, gets Copy Link and Open in
 * Browser. Otherwise the first text gets Copy, and in both cases excluded types are left out.
 * viewDidLayoutSubviews stacks the panel's contents above the bottom safe inset. Each button
 * writes to the backend pasteboard or opens the address, then dismisses the sheet, and
 * viewWillAppear reports the item texts to the backend once.
 */
#include "kit/ui/ActivityViewController.h"

#include "kit/ui/Application.h"
#include "kit/ui/Button.h"
#include "kit/ui/Label.h"

#include <algorithm>

namespace kit {

namespace {

constexpr double panelPadding = 16;
constexpr double rowHeight = 50;
constexpr double labelHeight = 40;

// The address a text is, when it is one http(s) address with a host and nothing else but
// white space around it.
std::optional<URL> webAddressIn(std::string_view text)
{
    // Trimming uses these six ASCII white-space characters only.
    constexpr std::string_view whiteSpace = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(whiteSpace);
    if (first == std::string_view::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(whiteSpace) - first + 1);
    auto url = URL::fromString(text);
    // Rejects text that does not parse, a non-web scheme such as mailto, and an address with a
    // missing or empty host.
    if (!url || !url->isHTTPOrHTTPS() || !url->host() || url->host()->empty())
        return std::nullopt;
    return url;
}

// The dimmed area over the presenter: a tap on it closes the sheet.
class ShareSheetBackdrop final : public View {
public:
    std::function<void()> onTap;
    const char* typeName() const override { return "ShareSheetBackdrop"; }
    // Beginning, moving and cancelling a touch do nothing; only a touch that ends fires onTap.
    void touchesBegan(Point) override { }
    void touchesMoved(Point) override { }
    void touchesCancelled() override { }
    void touchesEnded(Point) override
    {
        if (onTap)
            onTap();
    }
};

}

ActivityViewController::ActivityViewController(std::vector<ActivityItem> activityItems, std::vector<std::string>)
    : m_activityItems(std::move(activityItems))
{
    // OverFullScreen presentation, so the presenter can show through the translucent backdrop.
    setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
}

std::vector<std::string> ActivityViewController::itemTexts() const
{
    std::vector<std::string> texts;
    for (const auto& item : m_activityItems) {
        if (const auto* url = std::get_if<URL>(&item))
            texts.push_back(url->absoluteString());
        else
            texts.push_back(std::get<std::string>(item));
    }
    return texts;
}

std::optional<URL> ActivityViewController::link() const
{
    for (const auto& item : m_activityItems) {
        if (const auto* url = std::get_if<URL>(&item))
            return *url;
    }
    for (const auto& item : m_activityItems) {
        // Reaching this loop means the first pass found no URL item, so every item is a string and
        // std::get is safe.
        if (auto url = webAddressIn(std::get<std::string>(item)))
            return url;
    }
    return std::nullopt;
}

std::optional<std::string> ActivityViewController::plainText() const
{
    if (link())
        return std::nullopt;
    for (const auto& item : m_activityItems) {
        if (const auto* text = std::get_if<std::string>(&item))
            return *text;
    }
    return std::nullopt;
}

bool ActivityViewController::isExcluded(std::string_view type) const
{
    // Exact, case-sensitive match against the strings set through setExcludedActivityTypes.
    return std::find(m_excludedActivityTypes.begin(), m_excludedActivityTypes.end(), type) != m_excludedActivityTypes.end();
}

void ActivityViewController::loadView()
{
    auto backdrop = std::make_shared<ShareSheetBackdrop>();
    backdrop->setFrame({ 0, 0, 390, 844 });
    backdrop->setBackgroundColor(Color::black().withAlphaComponent(0.25));
    // A weak reference, because the backdrop becomes this controller's view; a strong capture
    // would let the view keep its own controller alive.
    std::weak_ptr<ViewController> weakSelf = weakAs<ViewController>();
    backdrop->onTap = [weakSelf] {
        if (auto self = weakSelf.lock())
            self->dismissViewControllerAnimated(true);
    };

    m_panel = View::make();
    m_panel->setBackgroundColor(Color::secondarySystemBackground());
    m_panel->setCornerRadius(13);
    m_panel->setClipsToBounds(true);
    m_panel->setAccessibilityIdentifier("share.sheet");
    backdrop->addSubview(m_panel);

    m_itemLabel = Label::make();
    const auto texts = itemTexts();
    // Only the first item is shown; with no items the label gets no text. Middle truncation keeps
    // both ends of a long address visible.
    m_itemLabel->setText(texts.empty() ? std::nullopt : std::optional<std::string>(texts.front()));
    m_itemLabel->setTextColor(Color::secondaryLabel());
    m_itemLabel->setLineBreakMode(LineBreakMode::ByTruncatingMiddle);
    m_itemLabel->setAccessibilityIdentifier("share.item");
    m_panel->addSubview(m_itemLabel);

    // Each button calls a member function through a weak controller pointer. The
    // static_pointer_cast is valid because the weak pointer was taken from this
    // ActivityViewController.
    auto addButton = [&](const char* title, const char* identifier, void (ActivityViewController::*action)()) {
        auto button = Button::make();
        button->setTitle(std::string(title));
        button->setBackgroundColor(Color::systemBackground());
        button->setCornerRadius(10);
        button->setAccessibilityIdentifier(std::string(identifier));
        std::weak_ptr<ViewController> weakController = weakAs<ViewController>();
        button->addTarget([weakController, action](const std::shared_ptr<Object>&) {
            if (auto controller = std::static_pointer_cast<ActivityViewController>(weakController.lock()))
                ((*controller).*action)();
        }, ControlEvents::TouchUpInside);
        m_panel->addSubview(button);
        m_buttons.push_back(button);
    };
    // Buttons are appended in the order they are shown. If every matching type is excluded, the
    // panel holds only the label.
    if (link()) {
        if (!isExcluded(ActivityType::CopyToPasteboard))
            addButton("Copy Link", "share.copyLink", &ActivityViewController::copyLink);
        if (!isExcluded(ActivityType::OpenInBrowser))
            addButton("Open in Browser", "share.openInBrowser", &ActivityViewController::openInBrowser);
    } else if (plainText() && !isExcluded(ActivityType::CopyToPasteboard)) {
        addButton("Copy", "share.copy", &ActivityViewController::copyText);
    }
    setView(backdrop);
}

void ActivityViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    // m_reported makes the backend hear about the sheet once, even if it appears again.
    if (m_reported)
        return;
    m_reported = true;
    auto& application = Application::shared();
    // Without a backend nothing is reported, and m_reported still stays set.
    if (application.hasBackend())
        application.backend().shareSheetDidAppear(itemTexts());
}

void ActivityViewController::viewDidLayoutSubviews()
{
    ViewController::viewDidLayoutSubviews();
    // m_panel and m_itemLabel are both created in loadView, so checking one covers the other.
    if (!m_panel)
        return;
    const Rect bounds = view()->bounds();
    const double bottomInset = view()->safeAreaInsets().bottom;
    const double width = std::max(0.0, bounds.width() - 2 * 8);
    // Two buttons give 16 + 40 + 2 * 58 + 16 = 188. The panel has an 8-point margin on each side,
    // and its bottom edge sits 8 above the safe-area inset.
    const double height = panelPadding + labelHeight + m_buttons.size() * (rowHeight + 8) + panelPadding;
    m_panel->setFrame({ 8, bounds.height() - bottomInset - 8 - height, width, height });
    m_itemLabel->setFrame({ panelPadding, panelPadding, width - 2 * panelPadding, labelHeight });
    // Rows start 8 below the label and advance by 58. With n buttons the last row ends at 56 +
    // 58n, and the bottom padding brings this to the panel height 72 + 58n.
    double y = panelPadding + labelHeight + 8;
    for (auto& button : m_buttons) {
        button->setFrame({ panelPadding, y, width - 2 * panelPadding, rowHeight });
        y += rowHeight + 8;
    }
}

void ActivityViewController::copyLink()
{
    // link is worked out again at tap time. The items never change after construction, so the
    // result matches the one that created the button.
    auto url = link();
    if (!url)
        return;
    auto& application = Application::shared();
    if (application.hasBackend()) {
        PasteboardContents contents;
        // The address goes in both as a URL and as a string, so a paste that wants either kind
        // gets it.
        contents.urls = { url->absoluteString() };
        contents.string = url->absoluteString();
        application.backend().writePasteboard(std::move(contents));
    }
    // The sheet closes even when there is no backend and nothing was copied.
    dismissViewControllerAnimated(true);
}

void ActivityViewController::openInBrowser()
{
    auto url = link();
    if (!url)
        return;
    Application::shared().openURL(*url);
    dismissViewControllerAnimated(true);
}

void ActivityViewController::copyText()
{
    // plainText is empty whenever a link exists, so this only copies in the no-link case that
    // created the Copy button.
    auto text = plainText();
    if (!text)
        return;
    auto& application = Application::shared();
    if (application.hasBackend()) {
        PasteboardContents contents;
        contents.string = std::move(*text);
        application.backend().writePasteboard(std::move(contents));
    }
    dismissViewControllerAnimated(true);
}

}
