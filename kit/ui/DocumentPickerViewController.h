#pragma once

#include "kit/foundation/URL.h"
#include "kit/ui/PictureReader.h"
#include "kit/ui/ViewController.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

class DocumentPickerViewController;

// The kinds of file a document picker offers.
enum class ContentType { Image };

class DocumentPickerDelegate {
public:
    virtual ~DocumentPickerDelegate() = default;
    // The person picked; the addresses are the copies made for the app (none when the copy
    // could not be made). The picker has already closed itself.
    virtual void documentPickerDidPickDocumentsAtURLs(DocumentPickerViewController& controller, const std::vector<URL>& urls) = 0;
    virtual void documentPickerWasCancelled(DocumentPickerViewController& controller) { (void)controller; }
};

// The file picker. Opening "as copies", the chosen file is copied into the app's private
// temporary folder and the app gets only the copy, which it may delete; the person's own
// file is never handed over. Once presented it asks the backend for a file, closes itself
// when answered, then tells the delegate.
class DocumentPickerViewController : public ViewController {
public:
    // Files above this size are not copied: they would not be read as pictures anyway.
    static constexpr size_t maximumCopyBytes = PictureReader::maximumBytes;

    DocumentPickerViewController(std::vector<ContentType> contentTypes, bool asCopy)
        : m_contentTypes(std::move(contentTypes))
        , m_asCopy(asCopy)
    {
    }
    const char* typeName() const override { return "DocumentPickerViewController"; }

    std::weak_ptr<DocumentPickerDelegate> delegate;
    bool allowsMultipleSelection { false };
    bool shouldShowFileExtension { false };
    const std::vector<ContentType>& contentTypes() const { return m_contentTypes; }
    bool isOpeningAsCopy() const { return m_asCopy; }

    void loadView() override;
    void viewDidAppear(bool animated) override;

    // Copies a file into the temporary folder under a fresh name that keeps its extension;
    // nothing when it is not a regular file, is too large or cannot be written.
    static std::optional<std::string> copyIntoTemporaryDirectory(const std::string& path);

private:
    void didAnswer(std::optional<std::string> path);

    std::vector<ContentType> m_contentTypes;
    bool m_asCopy { true };
    bool m_asked { false };
};

}
