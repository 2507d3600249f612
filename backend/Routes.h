#pragma once

#include "backend/APIKey.h"
#include "backend/Config.h"
#include "backend/HTTPMessage.h"
#include "backend/RouteTable.h"
#include "backend/SearchRedirect.h"
#include "backend/UploadQuota.h"

#include <string>

namespace vexo::backend {

class UploadStore;

// The service's addresses, as one route table:
//   POST /app/api/op/fetch.php           upload one JPEG (multipart part "image")
//   POST /app/api/op/remove.php          remove an upload by its removal name
//   POST /app/controls/init.php          the status reply, for the right API key
//   GET  /app/api/op/search_redirect.php 302 to a configured search engine
//   GET  /docs/privacy.html, /docs/terms.html
//   GET  /u/ID.jpg                       a stored upload
// Bodies are bounded per address before they are read: forms in memory, the upload streamed
// to a file as it arrives.
class Routes {
public:
    // Bodies of the form addresses are small; this bounds them.
    static constexpr size_t maxFormBytes = 64 * 1024;
    // Room for the multipart framing around an image of the largest allowed size.
    static constexpr size_t multipartOverhead = 64 * 1024;

    Routes(const Config& config, UploadStore& store);
    ~Routes();

    // The base of the public image addresses; set before serving starts.
    void setPublicURL(std::string publicURL) { m_publicURL = std::move(publicURL); }

    const RouteTable& table() const { return m_table; }

private:
    std::unique_ptr<UploadBody> startUpload(const HTTPRequest& request);
    void upload(HTTPRequest& request, HTTPResponse& response, kit::CompletionHandler<void()> done);
    void remove(HTTPRequest& request, HTTPResponse& response);
    void status(HTTPRequest& request, HTTPResponse& response);
    void searchRedirect(HTTPRequest& request, HTTPResponse& response);
    void image(HTTPRequest& request, HTTPResponse& response);

    size_t m_maxUploadBytes { 0 };
    std::string m_publicURL;
    UploadStore& m_store;
    APIKey m_apiKey;
    SearchRedirect m_searchRedirect;
    UploadQuota m_quota;
    std::string m_statusReply;
    std::string m_privacyPage;
    std::string m_termsPage;
    int m_incomingDir { -1 };
    RouteTable m_table;
};

}
