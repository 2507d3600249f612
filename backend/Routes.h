#pragma once

#include "backend/APIKey.h"
#include "backend/Config.h"
#include "backend/SearchRedirect.h"

#include <httplib.h>

#include <string>

namespace vexo::backend {

class UploadStore;

// The service's addresses:
//   POST /app/api/op/fetch.php           upload one JPEG (multipart part "image")
//   POST /app/api/op/remove.php          remove an upload by its removal name
//   POST /app/controls/init.php          the status reply, for the right API key
//   GET  /app/api/op/search_redirect.php 302 to a configured search engine
//   GET  /docs/privacy.html, /docs/terms.html
//   GET  /u/ID.jpg                       a stored upload
// Anything else is 404, a known address with another method 405. Bodies are read by the
// handlers themselves, within per-address limits, so nothing unbounded is ever buffered.
class Routes {
public:
    // Bodies of the form addresses are small; this bounds them.
    static constexpr size_t maxFormBytes = 64 * 1024;
    // Room for the multipart framing around an image of the largest allowed size.
    static constexpr size_t multipartOverhead = 64 * 1024;

    Routes(const Config& config, std::string publicURL, UploadStore& store);

    void install(httplib::Server& server);

private:
    httplib::Server::HandlerResponse preRoute(const httplib::Request& request, httplib::Response& response);
    int expectContinue(const httplib::Request& request, httplib::Response& response);
    void upload(const httplib::Request& request, httplib::Response& response);
    void remove(const httplib::Request& request, httplib::Response& response);
    void status(const httplib::Request& request, httplib::Response& response);
    void searchRedirect(const httplib::Request& request, httplib::Response& response);
    void policyPage(const httplib::Request& request, httplib::Response& response);
    void image(const httplib::Request& request, httplib::Response& response);

    size_t m_maxUploadBytes { 0 };
    std::string m_publicURL;
    UploadStore& m_store;
    APIKey m_apiKey;
    SearchRedirect m_searchRedirect;
    std::string m_statusReply;
    std::string m_privacyPage;
    std::string m_termsPage;
};

}
