#pragma once

namespace vexo {

// Lets a screen opened from the history screen ask it to reload its list.
class UpdateSearchHistory {
public:
    virtual ~UpdateSearchHistory() = default;
    virtual void updateSearchHistory() = 0;
};

}
