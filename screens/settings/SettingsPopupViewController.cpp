/*
 * Runs the settings popup's table. Its rows are titles held per section in a map, shown in the
 * order of the sections list. Every row lookup reads the current map, so each row insert or delete
 * on the table must match a change to the map. Selecting Default Engine inserts the engine names
 * directly under it, and selecting an engine saves its index and removes them again. Switch rows
 * save their flags, and the other rows act here or report their title to the delegate, some only
 * after the popup has gone.
 */
#include "screens/settings/SettingsPopupViewController.h"

#include "kit/foundation/Bundle.h"
#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Application.h"
#include "kit/ui/AssetCatalog.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/Switch.h"
#include "kit/ui/SystemSymbols.h"
#include "kit/ui/TableViewCell.h"
#include "services/SearchEngines.h"
#include "services/SupportConfiguration.h"
#include "services/UserPreference.h"
#include "ui/Extensions.h"
#include "ui/Toast.h"

#include <algorithm>

namespace vexo {

namespace {

// A switch's tag is section × 1000 + row. For example, section 0 row 2 gives tag 2, which decodes
// as 2 / 1000 = 0 and 2 % 1000 = 2.
constexpr int tagSectionFactor = 1000;
constexpr const char* noMailClientMessage = "You do not seem to have an email client. Please get an email client, then try again.";
constexpr const char* engineListBackgroundName = "Background Search Engine List";

struct RowSymbol {
    const char* title;
    const char* symbol;
};

// Row titles mapped to system symbol names; engine rows have no entry and get no symbol.
constexpr RowSymbol rowSymbols[] = {
    { "Default Engine", "magnifyingglass.circle" },
    { "Show Preview", "doc.viewfinder" },
    { "Enable History", "clock.arrow.circlepath" },
    { "Clear Cache", "paintbrush" },
    { "Erase Search History", "clock.badge.exclamationmark" },
    { "Rate This App", "star" },
    { "Share This App", "square.and.arrow.up" },
    { "Send Feedback", "highlighter" },
    { "App Version", "info.circle" },
    { "Terms of Service", "pencil.and.outline" },
    { "Privacy Policy", "person.crop.circle" },
};

// Finds a symbol by exact title match and returns null for any title not listed, such as an engine
// name.
const char* symbolForTitle(const std::string& title)
{
    for (const auto& row : rowSymbols) {
        if (title == row.title)
            return row.symbol;
    }
    return nullptr;
}

// The key a switch row writes, or none for the other rows.
const char* switchKeyForTitle(const std::string& title)
{
    if (title == "Show Preview")
        return "should_show_preview";
    if (title == "Enable History")
        return "is_history_enabled";
    return nullptr;
}

// Same source and order as the results screen, so a position saved from this list picks the same
// engine there.
std::vector<std::string> engineTitles()
{
    return { searchEngines.begin(), searchEngines.end() };
}

// The cell a view sits in, if any.
std::shared_ptr<kit::TableViewCell> enclosingCell(const std::shared_ptr<kit::View>& view)
{
    // Walks up from the view itself through its superviews and stops at the first table cell.
    for (auto ancestor = view; ancestor; ancestor = ancestor->superview()) {
        if (auto cell = std::dynamic_pointer_cast<kit::TableViewCell>(ancestor))
            return cell;
    }
    return nullptr;
}

}

// Sections hold titles by name; the Preferences entry also gains the engine names while the engine
// list is open.
SettingsPopupViewController::SettingsPopupViewController()
    : settingsInformation {
        { "Preferences", { "Default Engine", "Show Preview", "Enable History" } },
        { "Storage", { "Clear Cache", "Erase Search History" } },
        { "Share Love", { "Rate This App", "Share This App", "Send Feedback" } },
        { "Information", { "App Version", "Terms of Service", "Privacy Policy" } },
    }
    , sections { "Preferences", "Storage", "Share Love", "Information" }
    , searchEngineList(engineTitles())
{
}

bool SettingsPopupViewController::connectOutlet(std::string_view name, const std::shared_ptr<kit::Object>& object)
{
    if (name == "tableView")
        return kit::assignOutlet(tableView, object);
    return kit::ViewController::connectOutlet(name, object);
}

kit::Object::Action SettingsPopupViewController::actionForSelector(std::string_view selector)
{
    if (selector != "switchChanged:")
        return kit::ViewController::actionForSelector(selector);
    return [weakSelf = weakAs<SettingsPopupViewController>()](const std::shared_ptr<kit::Object>& sender) {
        if (auto self = weakSelf.lock())
            self->switchChanged(sender);
    };
}

void SettingsPopupViewController::viewDidLoad()
{
    kit::ViewController::viewDidLoad();
}

size_t SettingsPopupViewController::storedEngineIndex() const
{
    // Only this popup and the preview write the key, always 0 to 3; anything else that
    // reached the file reads as the first engine, as the results screen reads it.
    return UserPreference::defaultEngineIndex().value_or(0);
}

// Returns nothing for a negative or out-of-range section or row. Because it reads the live map, it
// also resolves the engine rows while the list is open.
std::optional<std::string> SettingsPopupViewController::titleAt(kit::IndexPath indexPath) const
{
    if (indexPath.section < 0 || static_cast<size_t>(indexPath.section) >= sections.size() || indexPath.row < 0)
        return std::nullopt;
    const auto rows = settingsInformation.find(sections[static_cast<size_t>(indexPath.section)]);
    if (rows == settingsInformation.end() || static_cast<size_t>(indexPath.row) >= rows->second.size())
        return std::nullopt;
    return rows->second[static_cast<size_t>(indexPath.row)];
}

// An engine name marks a row of the inline engine list; no other row title equals one.
bool SettingsPopupViewController::isEngineTitle(const std::string& title) const
{
    return std::find(searchEngineList.begin(), searchEngineList.end(), title) != searchEngineList.end();
}

int SettingsPopupViewController::numberOfSectionsInTableView(kit::TableView&)
{
    return static_cast<int>(sections.size());
}

std::optional<std::string> SettingsPopupViewController::tableViewTitleForHeaderInSection(kit::TableView&, int section)
{
    if (section < 0 || static_cast<size_t>(section) >= sections.size())
        return std::nullopt;
    return sections[static_cast<size_t>(section)];
}

// Follows the live map, so the Preferences count includes the engine rows while the list is open.
int SettingsPopupViewController::tableViewNumberOfRowsInSection(kit::TableView&, int section)
{
    if (section < 0 || static_cast<size_t>(section) >= sections.size())
        return 0;
    const auto rows = settingsInformation.find(sections[static_cast<size_t>(section)]);
    return rows == settingsInformation.end() ? 0 : static_cast<int>(rows->second.size());
}

std::shared_ptr<kit::TableViewCell> SettingsPopupViewController::tableViewCellForRowAtIndexPath(kit::TableView& tableView, kit::IndexPath indexPath)
{
    // When nothing can be reused, a Value1 cell is made, which shows a detail label on the right.
    auto cell = tableView.dequeueReusableCellWithIdentifier("cell", indexPath);
    if (!cell)
        cell = std::make_shared<kit::TableViewCell>(kit::TableViewCell::CellStyle::Value1, std::nullopt);
    const auto title = titleAt(indexPath).value_or("");

    // Reused cells may carry another row's switch, detail text, font or selection state, so these
    // are reset before the row is set up.
    cell->setAccessoryView(nullptr);
    if (auto detail = cell->detailTextLabel())
        detail->setText(std::string());
    cell->textLabel()->setText(title);
    cell->setPreservesSuperviewLayoutMargins(false);
    cell->setSeparatorInset({});
    cell->setLayoutMargins({});
    cell->setSelectionStyle(kit::TableViewCell::SelectionStyle::None);
    cell->setUserInteractionEnabled(true);

    if (isEngineTitle(title)) {
        // The chosen engine gets the checkmark. The stored index is used directly as a position in
        // searchEngineList.
        const auto& chosen = searchEngineList[storedEngineIndex()];
        cell->setAccessoryType(title == chosen ? kit::TableViewCell::AccessoryType::Checkmark : kit::TableViewCell::AccessoryType::None);
        cell->imageView()->setImage(nullptr);
        cell->textLabel()->setFont(kit::Font::systemFont(15));
        cell->setBackgroundColor(kit::colorNamed(engineListBackgroundName, kit::Bundle::main()));
    } else {
        cell->textLabel()->setFont(kit::Font::systemFont(16));
        cell->setBackgroundColor(kit::Color::secondarySystemGroupedBackground());
        cell->setAccessoryType(kit::TableViewCell::AccessoryType::None);
    }

    // Runs after the engine branch, so a known title gets its symbol even on a reused cell.
    if (const char* symbol = symbolForTitle(title))
        cell->imageView()->setImage(kit::SystemSymbols::image(symbol));
    if (title == "Default Engine") {
        if (auto detail = cell->detailTextLabel())
            detail->setText(searchEngineList[storedEngineIndex()]);
        cell->setAccessoryType(kit::TableViewCell::AccessoryType::DisclosureIndicator);
    } else if (const char* key = switchKeyForTitle(title)) {
        // The switch starts at the flag's stored value, and its tag records the row at the time
        // the cell was set up.
        auto control = makeSwitch(indexPath.section * tagSectionFactor + indexPath.row, kit::UserDefaults::standard().boolForKey(key));
        control->setAccessibilityLabel(title);
        cell->setAccessoryView(control);
    } else if (title == "App Version") {
        cell->setSelectionStyle(kit::TableViewCell::SelectionStyle::None);
        if (auto detail = cell->detailTextLabel())
            detail->setText(shortVersion(kit::Bundle::main()).value_or(""));
        // The version row only shows the bundle's short version, or nothing, and takes no touches.
        cell->setUserInteractionEnabled(false);
    }
    return cell;
}

void SettingsPopupViewController::tableViewDidSelectRowAtIndexPath(kit::TableView& tableView, kit::IndexPath indexPath)
{
    // The haptic tap and flash come before the title check, so they also happen for an unknown
    // row.
    lightHapticTap();
    if (auto cell = tableView.cellForRowAtIndexPath(indexPath))
        flashSelection(cell);
    const auto title = titleAt(indexPath);
    if (!title)
        return;

    if (isEngineTitle(*title)) {
        // Collapsing first puts Default Engine back at row 0, the row whose detail text is updated
        // next.
        collapseEngineList(indexPath);
        if (auto cell = tableView.cellForRowAtIndexPath({ indexPath.section, 0 })) {
            if (auto detail = cell->detailTextLabel())
                detail->setText(*title);
        }
        // The title is known to be in the list, so the position is valid. For example, the third
        // engine saves 2.
        const auto position = std::find(searchEngineList.begin(), searchEngineList.end(), *title) - searchEngineList.begin();
        UserPreference::save("default_engine", int64_t { position });
        return;
    }
    if (*title == "Default Engine") {
        auto& rows = settingsInformation[sections[static_cast<size_t>(indexPath.section)]];
        // The first engine's presence marks the list as open, so a second tap on Default Engine
        // closes it.
        if (std::find(rows.begin(), rows.end(), searchEngineList.front()) != rows.end()) {
            collapseEngineList(indexPath);
            return;
        }
        // Engines go directly after the section's first row, Default Engine. With four engines,
        // rows 1 to 4 are inserted and Show Preview moves to row 5.
        rows.insert(rows.begin() + 1, searchEngineList.begin(), searchEngineList.end());
        std::vector<kit::IndexPath> inserted;
        for (size_t row = 1; row <= searchEngineList.size(); ++row)
            inserted.push_back({ indexPath.section, static_cast<int>(row) });
        tableView.insertRowsAtIndexPaths(inserted, kit::TableViewRowAnimation::Fade);
        return;
    }
    if (*title == "Clear Cache") {
        // Clear Cache is reported straight away, with the popup still shown.
        reportSettingsAction(*title);
        return;
    }
    if (*title == "Erase Search History") {
        // Erasing waits for the user to confirm.
        confirmEraseSearchHistory();
        return;
    }
    if (*title == "Rate This App" || *title == "Share This App" || *title == "Terms of Service" || *title == "Privacy Policy") {
        // The popup is kept alive until it has gone, and asks its delegate only then.
        dismissViewControllerAnimated(true, [self = self(), title = *title] {
            self->reportSettingsAction(title);
        });
        return;
    }
    if (*title == "Send Feedback")
        sendFeedback();
    // The switch rows change only through their switches.
}

// Removes each engine title from the section, then deletes rows 1 to N. This matches what the
// Default Engine row inserted, whatever row was tapped.
void SettingsPopupViewController::collapseEngineList(kit::IndexPath at)
{
    if (at.section < 0 || static_cast<size_t>(at.section) >= sections.size())
        return;
    auto& rows = settingsInformation[sections[static_cast<size_t>(at.section)]];
    for (const auto& engine : searchEngineList) {
        if (auto found = std::find(rows.begin(), rows.end(), engine); found != rows.end())
            rows.erase(found);
    }
    std::vector<kit::IndexPath> deleted;
    for (size_t row = 1; row <= searchEngineList.size(); ++row)
        deleted.push_back({ at.section, static_cast<int>(row) });
    // With the table gone, only the map changes.
    if (auto table = tableView.lock())
        table->deleteRowsAtIndexPaths(deleted, kit::TableViewRowAnimation::Fade);
}

std::shared_ptr<kit::Switch> SettingsPopupViewController::makeSwitch(int tag, bool isOn)
{
    auto control = std::make_shared<kit::Switch>(kit::Rect {});
    control->setOnTintColor(kit::Color::rgb(0.2, 0.66, 0.56, 1.0));
    control->setTag(tag);
    // The action captures the popup weakly, so a switch does not keep it alive.
    control->addTarget(actionForSelector("switchChanged:"), kit::ControlEvents::ValueChanged);
    control->setOn(isOn);
    return control;
}

void SettingsPopupViewController::switchChanged(const std::shared_ptr<kit::Object>& sender)
{
    auto control = std::dynamic_pointer_cast<kit::Switch>(sender);
    if (!control)
        return;
    // The row is the one the switch stands in now. Its tag was the row when the cell was
    // configured; opening or closing the engine list moves the cell without configuring it
    // again, so the tag is only the fallback for a switch outside the table.
    std::optional<kit::IndexPath> indexPath;
    auto table = tableView.lock();
    if (auto cell = enclosingCell(control); cell && table)
        indexPath = table->indexPathForCell(*cell);
    // The tag is decoded with tagSectionFactor, as in makeSwitch: tag 2 becomes section 0, row 2.
    if (!indexPath)
        indexPath = kit::IndexPath { control->tag() / tagSectionFactor, control->tag() % tagSectionFactor };
    const auto title = titleAt(*indexPath);
    if (!title)
        return;
    // If the resolved row is not a switch row, nothing is saved.
    if (const char* key = switchKeyForTitle(*title))
        UserPreference::save(key, control->isOn());
}

void SettingsPopupViewController::sendFeedback()
{
    auto& application = kit::Application::shared();
    // The mail address is opened only when it is configured and the system can open it; otherwise
    // a toast explains.
    if (const auto url = SupportConfiguration::feedbackMailURL(); url && application.canOpenURL(*url)) {
        application.openURL(*url);
        return;
    }
    presentMessageToast(*view(), std::string(noMailClientMessage));
}

void SettingsPopupViewController::confirmEraseSearchHistory()
{
    // The alert is presented on a later turn of the main queue; a popup gone by then presents
    // nothing.
    kit::DispatchQueue::main().async([weakSelf = weakAs<SettingsPopupViewController>()] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        // The alert's callback reports through a weak reference, so it does nothing once the popup
        // is gone.
        self->presentViewController(clearHistoryAlert([weakSelf] {
            if (auto self = weakSelf.lock())
                self->reportSettingsAction("Erase Search History");
        }), true);
    });
}

void SettingsPopupViewController::reportSettingsAction(const std::string& title)
{
    // With no delegate set, the action is dropped.
    if (delegate)
        delegate->getDataFromSettings(title);
}

}
