/*
 * Holds the one current-search record behind a single mutex. Each getter copies its field out
 * under the lock, and each setter moves its value in under the lock. exchangeImageFileName does
 * its swap in one locked step, so two concurrent replies cannot both see the same earlier name.
 * reset clears everything and starts the backend removal of the last upload.
 */
#include "services/Image.h"

#include "services/ImageProcessor.h"

namespace vexo {

Image& Image::shared()
{
    // Created on first use under the language's thread-safe static initialisation and never
    // deleted, so the record outlives every caller.
    static Image* record = new Image;
    return *record;
}

std::shared_ptr<kit::Image> Image::ImageOriginal() const
{
    std::lock_guard lock(m_mutex);
    return m_imageOriginal;
}

void Image::setImageOriginal(std::shared_ptr<kit::Image> image)
{
    std::lock_guard lock(m_mutex);
    m_imageOriginal = std::move(image);
}

std::optional<std::string> Image::imageFileName() const
{
    std::lock_guard lock(m_mutex);
    return m_imageFileName;
}

void Image::setImageFileName(std::optional<std::string> name)
{
    std::lock_guard lock(m_mutex);
    m_imageFileName = std::move(name);
}

std::optional<std::string> Image::exchangeImageFileName(std::optional<std::string> name)
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_imageFileName, std::move(name));
}

std::optional<std::string> Image::imageUrl() const
{
    std::lock_guard lock(m_mutex);
    return m_imageUrl;
}

void Image::setImageUrl(std::optional<std::string> url)
{
    std::lock_guard lock(m_mutex);
    m_imageUrl = std::move(url);
}

std::optional<std::string> Image::savedFileName() const
{
    std::lock_guard lock(m_mutex);
    return m_savedFileName;
}

void Image::setSavedFileName(std::optional<std::string> name)
{
    std::lock_guard lock(m_mutex);
    m_savedFileName = std::move(name);
}

void Image::reset()
{
    // The name is taken out under the lock, but the removal request starts after the lock is
    // released.
    if (auto fileName = exchangeImageFileName(std::nullopt))
        ImageProcessor::removeUploadedImage(*fileName);
    // The picture is moved into a local so that its last reference, if this is it, is dropped
    // after the lock is released.
    std::shared_ptr<kit::Image> released;
    {
        std::lock_guard lock(m_mutex);
        released = std::move(m_imageOriginal);
        m_imageOriginal = nullptr;
        m_imageUrl.reset();
        m_savedFileName.reset();
    }
}

}
