#pragma once

#include "kit/foundation/CompletionHandler.h"
#include "kit/foundation/URLError.h"
#include "kit/foundation/URLRequest.h"
#include "kit/foundation/URLResponse.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kit {

class URLSessionCore;

// On success: the body (empty, never absent, when the response has none), the response, no
// error, whatever the HTTP status. On failure: no data, no response, the error.
using URLSessionCompletion = CompletionHandler<void(std::optional<std::vector<uint8_t>> data, std::optional<HTTPURLResponse> response, std::optional<URLError> error)>;

// One request of a URLSession. Made suspended; resume() starts it. Its completion runs exactly
// once, on the session's delivery queue, unless the task is dropped without ever being
// resumed or cancelled (then it never runs). All methods may be called from any thread.
class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
public:
    enum class State { Suspended, Running, Canceling, Completed };

    ~URLSessionTask();

    // Starts a suspended task; does nothing otherwise.
    void resume();
    // Completes the task with Cancelled, whether it is suspended or running. Once cancel() has
    // been called, the completion reports Cancelled even if the reply was already in.
    void cancel();

    State state() const;
    uint64_t taskIdentifier() const { return m_identifier; }
    const URLRequest& originalRequest() const { return m_request; }

private:
    friend class URLSessionCore;

    URLSessionTask(std::weak_ptr<URLSessionCore> core, uint64_t identifier, URLRequest request, std::optional<std::vector<uint8_t>> uploadBody, URLSessionCompletion completion);

    struct Outcome {
        std::optional<std::vector<uint8_t>> data;
        std::optional<HTTPURLResponse> response;
        std::optional<URLError> error;
    };
    // Marks the task completed and hands its completion to the delivery queue, the first time
    // only. Returns whether this call completed it.
    bool complete(Outcome outcome);
    // cancel(), for a task that is running only.
    void cancelIfUnderWay();
    static Outcome failure(URLError::Code code, std::string message);

    const std::weak_ptr<URLSessionCore> m_core;
    const uint64_t m_identifier { 0 };
    const URLRequest m_request;
    mutable std::mutex m_mutex;
    State m_state { State::Suspended };
    // The body an upload task sends; moved out when the task starts.
    std::optional<std::vector<uint8_t>> m_uploadBody;
    URLSessionCompletion m_completion;
};

}
