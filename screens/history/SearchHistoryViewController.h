#pragma once

#include "kit/ui/ViewController.h"

namespace vexo {

// The search history screen. For now a plain scene.
class SearchHistoryViewController : public kit::ViewController {
public:
    const char* typeName() const override { return "SearchHistoryViewController"; }
};

}
