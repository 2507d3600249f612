#pragma once

#include "kit/ui/ViewController.h"
#include "screens/main/GetDataFromSettingsDelegate.h"

#include <memory>

namespace vexo {

// The settings popup, shown as a popover from the main screen's settings button. For now a
// plain scene; the main screen puts itself in `delegate` while preparing the segue.
class SettingsPopupViewController : public kit::ViewController {
public:
    const char* typeName() const override { return "SettingsPopupViewController"; }

    // Strong, as the popup keeps its delegate; may be absent.
    std::shared_ptr<GetDataFromSettingsDelegate> delegate;
};

}
