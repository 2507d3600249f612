#pragma once

#include "kit/ui/ItemProvider.h"
#include "kit/ui/ViewController.h"

#include <memory>
#include <vector>

namespace kit {

class PickerViewController;

// What the photo picker offers: pictures and live photos (on Linux both are picture files).
enum class PickerFilter : unsigned {
    Images = 1 << 0,
    LivePhotos = 1 << 1,
};

struct PickerConfiguration {
    int selectionLimit { 1 };
    unsigned filter { static_cast<unsigned>(PickerFilter::Images) };
};

struct PickerResult {
    std::shared_ptr<ItemProvider> itemProvider;
};

class PickerViewControllerDelegate {
public:
    virtual ~PickerViewControllerDelegate() = default;
    // The person picked (one result per item) or cancelled (no results). The picker stays
    // presented until its presenter dismisses it.
    virtual void picker(PickerViewController& picker, const std::vector<PickerResult>& results) = 0;
};

// The photo-library picker: one picture file, chosen starting in the Pictures folder. Once
// presented it asks the backend for a file; the answer goes to the delegate.
class PickerViewController : public ViewController {
public:
    explicit PickerViewController(PickerConfiguration configuration)
        : m_configuration(configuration)
    {
    }
    const char* typeName() const override { return "PickerViewController"; }

    const PickerConfiguration& configuration() const { return m_configuration; }
    std::weak_ptr<PickerViewControllerDelegate> delegate;

    void loadView() override;
    void viewDidAppear(bool animated) override;

private:
    PickerConfiguration m_configuration;
    bool m_asked { false };
};

}
