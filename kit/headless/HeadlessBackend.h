#pragma once

#include "kit/ui/Backend.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kit {

// The backend for tests and scripted runs: nothing is shown, windows live only as kit view
// trees, and system services answer from a script the test sets up.
class HeadlessBackend final : public Backend {
public:
    HeadlessBackend();
    const char* name() const override { return "headless"; }

    void windowSceneDidConnect(WindowScene& scene, const std::shared_ptr<Window>& window) override;
    bool canOpenURL(const URL& url) override;
    void openURL(const URL& url, std::function<void(bool)> completion) override;
    void impactOccurred(ImpactFeedbackStyle style) override;
    void readPasteboard(std::function<void(PasteboardContents)> completion) override;
    void writePasteboard(PasteboardContents contents) override;
    void pickImageFile(ImagePickerSource source, std::function<void(std::optional<std::string>)> completion) override;
    void cancelImagePicker(ImagePickerSource source) override;
    AuthorizationStatus cameraAuthorizationStatus() override { return m_cameraStatus; }
    void requestCameraAccess(std::function<void(bool)> completion) override;
    double deviceScale() const override { return m_deviceScale; }
    void shareSheetDidAppear(const std::vector<std::string>& items) override { m_sharedItems.push_back(items); }
    void storeReviewRequested() override { ++m_storeReviewRequests; }
    int run(Application& application, const LaunchArguments& arguments) override;
    void quit(int status) override;

    // Schemes that some program handles (http, https, mailto and the system settings, plus the
    // app's own).
    void setHandledSchemes(std::set<std::string> schemes) { m_handledSchemes = std::move(schemes); }
    // A program that handles `scheme` is installed, or removed (lower case is kept).
    void addHandledScheme(const std::string& scheme);
    void removeHandledScheme(const std::string& scheme);
    const std::vector<std::string>& openedURLs() const { return m_openedURLs; }
    const std::vector<std::shared_ptr<Window>>& windows() const { return m_windows; }

    // The scripted pasteboard: what reads return, and what the app last wrote.
    const PasteboardContents& pasteboard() const { return m_pasteboard; }
    void setPasteboard(PasteboardContents contents) { m_pasteboard = std::move(contents); }
    // The picker stays open, as it would in front of a person, until it is answered with a
    // path or with nothing (cancelled). Returns false when no picker is open. Setting a picked
    // file beforehand answers every later picker with it at once instead.
    bool isImagePickerOpen() const { return static_cast<bool>(m_openImagePicker); }
    bool answerImagePicker(std::optional<std::string> path);
    void setPickedImageFile(std::optional<std::string> path) { m_pickedImageFile.emplace(std::move(path)); }
    // The scripted camera access. Asked while not determined, the person's answer becomes the
    // state, as the system remembers it. Without an answer set beforehand the request waits,
    // as the system's prompt does, until answerCameraAccess.
    void setCameraAuthorizationStatus(AuthorizationStatus status) { m_cameraStatus = status; }
    // Answers the waiting request, or every later one when none waits.
    void answerCameraAccess(bool granted);
    bool isCameraAccessPending() const { return static_cast<bool>(m_pendingCameraAccess); }
    size_t cameraAccessRequestCount() const { return m_cameraAccessRequests; }
    // The sources the app opened pickers for, in order.
    const std::vector<ImagePickerSource>& imagePickerRequests() const { return m_imagePickerRequests; }
    // The haptic taps played on this backend, in order.
    const std::vector<ImpactFeedbackStyle>& playedHaptics() const { return m_playedHaptics; }
    size_t hapticCount(ImpactFeedbackStyle style) const;
    void setDeviceScale(double scale) { m_deviceScale = scale; }
    // The items of every share sheet shown, in order.
    const std::vector<std::vector<std::string>>& sharedItems() const { return m_sharedItems; }
    size_t storeReviewRequestCount() const { return m_storeReviewRequests; }

    // Runs a script instead of waiting for input when the process was started with one.
    using ScriptHandler = std::function<int(Application&, const std::string& path)>;
    static void setScriptHandler(ScriptHandler handler);

private:
    std::set<std::string> m_handledSchemes;
    std::vector<std::string> m_openedURLs;
    std::vector<std::shared_ptr<Window>> m_windows;
    PasteboardContents m_pasteboard;
    std::optional<std::optional<std::string>> m_pickedImageFile;
    std::function<void(std::optional<std::string>)> m_openImagePicker;
    std::vector<ImagePickerSource> m_imagePickerRequests;
    std::vector<ImpactFeedbackStyle> m_playedHaptics;
    AuthorizationStatus m_cameraStatus { AuthorizationStatus::NotDetermined };
    std::optional<bool> m_cameraAnswer;
    size_t m_cameraAccessRequests { 0 };
    std::function<void(bool)> m_pendingCameraAccess;
    double m_deviceScale { 1 };
    std::vector<std::vector<std::string>> m_sharedItems;
    size_t m_storeReviewRequests { 0 };
    int m_exitStatus { 0 };
};

}
