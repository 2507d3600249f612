/*
 * Records what the app asks of the system and answers with values a test sets. Every asynchronous
 * answer (URL opening, pasteboard reads, image pickers, camera access) is posted to the main run
 * loop rather than called during the request, so callers see it on a later turn. A picker or
 * camera prompt waits in a stored callback until a test answers it, unless an answer was set
 * beforehand. run launches the application, then either hands control to the script handler or
 * runs the loop until quit or a signal stops it.
 */
#include "kit/headless/HeadlessBackend.h"

#include "kit/foundation/Bundle.h"
#include "kit/foundation/RunLoop.h"
#include "kit/headless/HeadlessRenderer.h"
#include "kit/intents/IntentRegistry.h"
#include "kit/ui/Application.h"
#include "kit/ui/FirstFrameReport.h"
#include "kit/ui/Window.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <utility>

namespace kit {

namespace {

// One handler is shared by every backend in the process; setScriptHandler sets it before run reads
// it.
HeadlessBackend::ScriptHandler& scriptHandler()
{
    static HeadlessBackend::ScriptHandler handler;
    return handler;
}

// Lowercases ASCII byte by byte, so "HTTPS" and "https" are one entry. The unsigned char cast
// keeps tolower defined for bytes above 127.
std::string lowercased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Only the signal handlers in run set this; a volatile sig_atomic_t is what a handler may portably
// write.
volatile std::sig_atomic_t stopRequested = 0;

}

// Starts from the built-in schemes, then adds each string in every CFBundleURLSchemes array under
// CFBundleURLTypes. Entries without such an array, and values that are not strings, are skipped.
HeadlessBackend::HeadlessBackend()
    : m_handledSchemes { "http", "https", "mailto", "app-settings" }
{
    // The app's own URL schemes, as its bundle declares them.
    if (auto types = Bundle::main().objectForInfoDictionaryKey("CFBundleURLTypes"); types && types->is_array()) {
        for (const auto& type : *types) {
            const auto schemes = type.find("CFBundleURLSchemes");
            if (schemes == type.end() || !schemes->is_array())
                continue;
            for (const auto& scheme : *schemes) {
                if (scheme.is_string())
                    m_handledSchemes.insert(lowercased(scheme.get<std::string>()));
            }
        }
    }
}

void HeadlessBackend::setScriptHandler(ScriptHandler handler)
{
    scriptHandler() = std::move(handler);
}

void HeadlessBackend::windowSceneDidConnect(WindowScene&, const std::shared_ptr<Window>& window)
{
    m_windows.push_back(window);
}

bool HeadlessBackend::canOpenURL(const URL& url)
{
    // A URL without a scheme is never openable.
    return url.scheme() && m_handledSchemes.count(lowercased(*url.scheme()));
}

void HeadlessBackend::addHandledScheme(const std::string& scheme)
{
    m_handledSchemes.insert(lowercased(scheme));
}

void HeadlessBackend::removeHandledScheme(const std::string& scheme)
{
    m_handledSchemes.erase(lowercased(scheme));
}

// Only openable URLs are recorded. The completion runs later on the main loop, never during this
// call.
void HeadlessBackend::openURL(const URL& url, std::function<void(bool)> completion)
{
    const bool handled = canOpenURL(url);
    if (handled)
        m_openedURLs.push_back(url.absoluteString());
    if (completion)
        RunLoop::main().post([completion = std::move(completion), handled] { completion(handled); });
}

void HeadlessBackend::impactOccurred(ImpactFeedbackStyle style)
{
    m_playedHaptics.push_back(style);
}

size_t HeadlessBackend::hapticCount(ImpactFeedbackStyle style) const
{
    return static_cast<size_t>(std::count(m_playedHaptics.begin(), m_playedHaptics.end(), style));
}

// The pasteboard is copied when the read is made, so a write before the completion runs does not
// change the answer.
void HeadlessBackend::readPasteboard(std::function<void(PasteboardContents)> completion)
{
    if (completion)
        RunLoop::main().post([completion = std::move(completion), contents = m_pasteboard] { completion(contents); });
}

void HeadlessBackend::writePasteboard(PasteboardContents contents)
{
    m_pasteboard = std::move(contents);
}

// Every request is recorded, even one answered at once. A preset picked file, which may itself be
// nothing, answers straight away through a posted completion. A missing completion becomes a
// no-op, so the picker still counts as open.
void HeadlessBackend::pickImageFile(ImagePickerSource source, std::function<void(std::optional<std::string>)> completion)
{
    m_imagePickerRequests.push_back(source);
    if (m_pickedImageFile) {
        if (completion)
            RunLoop::main().post([completion = std::move(completion), path = *m_pickedImageFile] { completion(path); });
        return;
    }
    // One picker at a time, as a modal one is: a new one replaces one left open, which
    // answers as cancelled.
    answerImagePicker(std::nullopt);
    m_openImagePicker = completion ? std::move(completion) : [](std::optional<std::string>) { };
}

// Cancels only when the latest request came from the same source.
void HeadlessBackend::cancelImagePicker(ImagePickerSource source)
{
    if (m_openImagePicker && m_imagePickerRequests.back() == source)
        answerImagePicker(std::nullopt);
}

// The cases are tried in order: a settled status answers from memory, then a preset answer settles
// the status and answers, and otherwise the request waits. Every call is counted, whichever case
// applies.
void HeadlessBackend::requestCameraAccess(std::function<void(bool)> completion)
{
    ++m_cameraAccessRequests;
    if (m_cameraStatus != AuthorizationStatus::NotDetermined) {
        // Asked once already: the system answers from what it remembers.
        RunLoop::main().post([completion = std::move(completion), granted = m_cameraStatus == AuthorizationStatus::Authorized] { completion(granted); });
        return;
    }
    if (m_cameraAnswer) {
        m_cameraStatus = *m_cameraAnswer ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
        RunLoop::main().post([completion = std::move(completion), granted = *m_cameraAnswer] { completion(granted); });
        return;
    }
    // A second request while the prompt is up joins the first.
    if (auto earlier = std::exchange(m_pendingCameraAccess, nullptr)) {
        // The earlier completion runs before this one, and both get the same answer.
        m_pendingCameraAccess = [earlier = std::move(earlier), completion = std::move(completion)](bool granted) {
            earlier(granted);
            completion(granted);
        };
        return;
    }
    m_pendingCameraAccess = std::move(completion);
}

// With no request waiting, the answer is only kept for later requests, and the status stays
// unchanged until one arrives.
void HeadlessBackend::answerCameraAccess(bool granted)
{
    auto pending = std::exchange(m_pendingCameraAccess, nullptr);
    if (!pending) {
        m_cameraAnswer = granted;
        return;
    }
    m_cameraStatus = granted ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
    RunLoop::main().post([pending = std::move(pending), granted] { pending(granted); });
}

bool HeadlessBackend::answerImagePicker(std::optional<std::string> path)
{
    if (!m_openImagePicker)
        return false;
    // The slot is cleared before posting, so a picker opened from inside the completion is not
    // overwritten.
    RunLoop::main().post([completion = std::exchange(m_openImagePicker, nullptr), path = std::move(path)] { completion(path); });
    return true;
}

int HeadlessBackend::run(Application& application, const LaunchArguments& arguments)
{
    // The loop must belong to this thread before launch posts any work to it.
    RunLoop::main().adoptCurrentThread();
    application.finishLaunching(arguments);
    // The scene exists now: the intent performs in it.
    if (arguments.intentName && !runIntent(*arguments.intentName))
        std::fprintf(stderr, "vexo: unknown intent %s\n", arguments.intentName->c_str());
    if (arguments.scriptPath) {
        // The script handler's return value becomes the exit status, and run never enters the loop
        // itself. 2 means no handler was set.
        if (!scriptHandler())
            return 2;
        return scriptHandler()(application, *arguments.scriptPath);
    }
    // Headless, a window's frame is drawn only when asked for; for a start-up report, draw
    // the first one once the work queued during launch is done.
    if (FirstFrameReport::isRequested() && !m_windows.empty()) {
        RunLoop::main().post([window = m_windows.front()] {
            window->layoutIfNeeded();
            HeadlessRenderer::renderBitmap(*window);
            FirstFrameReport::frameDrawn("headless", *window);
        });
    }
    std::signal(SIGINT, [](int) { stopRequested = 1; });
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    // Poll the signal flag from a repeating timer: the handler itself may not touch the loop.
    std::function<void()> poll;
    poll = [&poll] {
        if (stopRequested) {
            RunLoop::main().stop();
            return;
        }
        // Reposts itself 0.2 s of loop time ahead, so a stop request is noticed within that time.
        RunLoop::main().postAt(RunLoop::main().now() + 0.2, poll);
    };
    poll();
    // Blocks until quit or a signal stops the loop, which keeps the local `poll` alive while its
    // reposted copies run.
    RunLoop::main().run();
    return m_exitStatus;
}

void HeadlessBackend::quit(int status)
{
    // Stored before the stop, so run returns it.
    m_exitStatus = status;
    RunLoop::main().stop();
}

}
