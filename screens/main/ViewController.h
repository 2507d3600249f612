#pragma once

#include "kit/ui/ViewController.h"

namespace vexo {

// The main screen, where a search starts.
class ViewController : public kit::ViewController {
public:
    const char* typeName() const override { return "ViewController"; }
};

}
