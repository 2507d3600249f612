#pragma once

#include "kit/graphics/Color.h"
#include "kit/ui/AlertController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kit {
class Bundle;
class TableViewCell;
class View;
class ViewController;
}

namespace vexo {

// Small utilities several screens share.

// A press animation for a tapped button: the view takes no touches, grows to 1.1 over 0.1 s
// and returns to its natural size over 0.1 s, then takes touches again. The completion runs
// once, on the main thread, also when the view went away meanwhile (then nothing else
// happens). Main thread only.
void animateButtonPress(const std::shared_ptr<kit::View>& view, std::function<void()> completion);

// The light impact a tap on a picture source or a control gives.
void lightHapticTap();

// A 0.1 s colour flash of a tapped table row: the cell's selected background becomes the
// secondary background colour, then a plain view again. Callable from any thread.
void flashSelection(const std::shared_ptr<kit::TableViewCell>& cell);

// The progress alert: no title, the message, a spinner and "Cancel". Shown from `controller`
// on a later turn of the main loop; the completion runs once it is on screen. When the
// controller cannot present it (it already presents something, or is not in a window) the
// alert is dropped, the completion never runs and the slot keeps the alert it held. "Cancel"
// closes it and then cancels every request under way on the shared URL session (which stays
// usable); a cancelled request ends in its caller's failure path. Callable from any thread.
void showProgressAlert(const std::shared_ptr<kit::ViewController>& controller, std::string message, std::function<void()> completion);
// Closes the progress alert on a later turn and runs the completion once it has gone; when
// the alert is no longer on screen the completion runs at once; when no alert was ever shown
// the completion never runs. Callable from any thread.
void hideProgressAlert(std::function<void()> completion);
// The one slot the two operations above work around: the latest progress alert that was
// presented, never emptied once set. Main thread only.
std::shared_ptr<kit::AlertController> progressAlert();

// Whether the text, as a whole, is one absolute web address: the first link a link detector
// finds in it covers the whole text, and the text is an http or https address with a host.
// International addresses count as browsers take them ("https://bücher.example/€.jpg", whose
// ASCII form kit::URL::fromString(text, true) gives and the download fetches). The text is
// not trimmed: blanks around it, or any other word, make it invalid. Other schemes ("file:",
// "data:") and bare host names are refused, since only web addresses can be downloaded.
bool isValidURL(const std::string& text);

// The bundle's short version text, or none when its information has no such text entry.
std::optional<std::string> shortVersion(const kit::Bundle& bundle);

// The app's accent colour "AccentColor" from the main bundle's asset catalogue.
std::optional<kit::Color> accentColorNamed();

// An alert action whose title is drawn in the accent colour when there is one.
std::shared_ptr<kit::AlertAction> accentAlertAction(const std::string& title, kit::AlertAction::Style style, kit::AlertAction::Handler handler);
// "Cancel" in light grey, with the cancel style: it closes the alert and does nothing else.
std::shared_ptr<kit::AlertAction> greyCancelAlertAction();
// The confirmation before the whole search history is erased: "Clear" in the accent colour
// runs `clear`, then the grey "Cancel".
std::shared_ptr<kit::AlertController> clearHistoryAlert(std::function<void()> clear);

}
