#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kit {
class Image;
}

namespace vexo {

// The current search: the picture being searched and what the backend and the history
// folder know of it. One shared record lives for the whole process.
//
// The upload's reply writes the backend's names from the URL session's delivery queue while
// the main thread reads the record, so every field is read and written under the record's
// lock; readers get a copy.
class Image {
public:
    static Image& shared();

    std::shared_ptr<kit::Image> ImageOriginal() const;
    void setImageOriginal(std::shared_ptr<kit::Image> image);
    std::optional<std::string> imageFileName() const;
    void setImageFileName(std::optional<std::string> name);
    // Stores a new backend name and returns the one it replaces, in one step.
    std::optional<std::string> exchangeImageFileName(std::optional<std::string> name);
    std::optional<std::string> imageUrl() const;
    void setImageUrl(std::optional<std::string> url);
    std::optional<std::string> savedFileName() const;
    void setSavedFileName(std::optional<std::string> name);

    // Removes the current upload on the backend, when there is one, and empties the record.
    void reset();

private:
    Image() = default;

    mutable std::mutex m_mutex;
    std::shared_ptr<kit::Image> m_imageOriginal;
    std::optional<std::string> m_imageFileName;
    std::optional<std::string> m_imageUrl;
    std::optional<std::string> m_savedFileName;
};

}
