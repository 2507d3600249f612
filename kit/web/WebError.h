#pragma once

#include <string>

namespace kit {

// Why a navigation failed. The message is for logs only.
struct WebError {
    enum class Code {
        Cancelled,
        TimedOut,
        UnsupportedURL,
        CannotConnectToHost,
        TooManyRedirects,
        BadServerResponse,
        ServerCertificateUntrusted,
        Unknown,
    };
    Code code { Code::Unknown };
    std::string message;
};

}
