#pragma once

#include "kit/foundation/URL.h"
#include "kit/ui/ViewController.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kit {

class Button;
class Label;

// What a share sheet can share: an address or a text.
using ActivityItem = std::variant<URL, std::string>;

// The kinds of sharing a sheet can offer, for excludedActivityTypes.
namespace ActivityType {
inline constexpr const char* AddToReadingList = "AddToReadingList";
inline constexpr const char* AssignToContact = "AssignToContact";
inline constexpr const char* MarkupAsPDF = "MarkupAsPDF";
inline constexpr const char* OpenInIBooks = "OpenInIBooks";
inline constexpr const char* Print = "Print";
inline constexpr const char* SaveToCameraRoll = "SaveToCameraRoll";
inline constexpr const char* PostToVimeo = "PostToVimeo";
inline constexpr const char* PostToWeibo = "PostToWeibo";
inline constexpr const char* PostToTencentWeibo = "PostToTencentWeibo";
inline constexpr const char* AddToHomeScreen = "AddToHomeScreen";
inline constexpr const char* CollaborationCopyLink = "CollaborationCopyLink";
inline constexpr const char* CollaborationInviteWithLink = "CollaborationInviteWithLink";
inline constexpr const char* SharePlay = "SharePlay";
inline constexpr const char* CopyToPasteboard = "CopyToPasteboard";
inline constexpr const char* OpenInBrowser = "OpenInBrowser";
}

// The share sheet, drawn by the kit: a panel at the bottom of the window over a dimmed
// presenter, showing what is shared. A link (an address item, or a text that is one http(s)
// address) is offered "Copy Link" (the pasteboard) and "Open in Browser" (the system's handler
// for the address); any other text is offered "Copy". A tap outside the panel closes it. When
// it appears the backend hears what is shared. The items and the excluded types are kept as
// given.
class ActivityViewController final : public ViewController {
public:
    ActivityViewController(std::vector<ActivityItem> activityItems, std::vector<std::string> applicationActivities);
    const char* typeName() const override { return "ActivityViewController"; }

    const std::vector<ActivityItem>& activityItems() const { return m_activityItems; }
    const std::vector<std::string>& excludedActivityTypes() const { return m_excludedActivityTypes; }
    void setExcludedActivityTypes(std::vector<std::string> types) { m_excludedActivityTypes = std::move(types); }
    // Where the sheet points from on a large screen; kept for the app, the panel ignores it.
    std::shared_ptr<View> sourceView() const { return m_sourceView.lock(); }
    void setSourceView(const std::shared_ptr<View>& view) { m_sourceView = view; }

    // Each item as text: an address as written, a text as it is.
    std::vector<std::string> itemTexts() const;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    // The first address item, else the first text that is one web address.
    std::optional<URL> link() const;
    // The first text, when there is no link.
    std::optional<std::string> plainText() const;
    bool isExcluded(std::string_view type) const;
    void copyLink();
    void openInBrowser();
    void copyText();

    std::vector<ActivityItem> m_activityItems;
    std::vector<std::string> m_excludedActivityTypes;
    std::weak_ptr<View> m_sourceView;
    std::shared_ptr<View> m_panel;
    std::shared_ptr<Label> m_itemLabel;
    std::vector<std::shared_ptr<Button>> m_buttons;
    bool m_reported { false };
};

}
