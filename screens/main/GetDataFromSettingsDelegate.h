#pragma once

#include <string>

namespace vexo {

// Hands the title of the action chosen in the settings popup to the screen that runs it.
class GetDataFromSettingsDelegate {
public:
    virtual ~GetDataFromSettingsDelegate() = default;
    virtual void getDataFromSettings(const std::string& title) = 0;
};

}
