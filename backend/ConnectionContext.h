#pragma once

#include "backend/OpenFile.h"

#include <chrono>
#include <optional>
#include <utility>

namespace httplib {
struct Response;
}

namespace vexo::backend {

class ConnectionStream;

// What a handler may know about the connection its request came on: the stream (to read the
// body itself, within limits), whether the connection must close after the response, and
// when the request began. Installed for the thread that serves the connection.
class ConnectionContext {
public:
    explicit ConnectionContext(ConnectionStream& stream);
    ~ConnectionContext();
    ConnectionContext(const ConnectionContext&) = delete;
    ConnectionContext& operator=(const ConnectionContext&) = delete;

    // The context of the connection this thread is serving, if any.
    static ConnectionContext* current();

    ConnectionStream& stream() { return m_stream; }
    void beginRequest();
    double elapsedMilliseconds() const;
    // The connection cannot carry another request (its body was not read to the end): close
    // it after this response, and tell the client so.
    void closeAfterResponse(httplib::Response& response);
    bool closeRequested() const { return m_closeRequested; }
    // Sends `file` as the response body once httplib has written the headers (which must carry
    // its Content-Length): straight from the page cache with sendfile(2).
    void sendFileAfterHeaders(OpenFile file) { m_file = std::move(file); }
    std::optional<OpenFile> takeFile() { return std::exchange(m_file, std::nullopt); }
    size_t pendingFileSize() const { return m_file ? m_file->size() : 0; }
    // Whether the current request reached routing (httplib parsed it).
    void markRouted() { m_routed = true; }
    bool routed() const { return m_routed; }

private:
    ConnectionStream& m_stream;
    ConnectionContext* m_previous { nullptr };
    std::chrono::steady_clock::time_point m_requestStart {};
    bool m_closeRequested { false };
    bool m_routed { false };
    std::optional<OpenFile> m_file {};
};

}
