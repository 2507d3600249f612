#pragma once

#include <string>
#include <string_view>

namespace kit {

// Why a request failed. The message is for logs only (curl's own words where it has them).
struct URLError {
    enum class Code {
        Cancelled,
        TimedOut,
        UnsupportedURL,
        CannotConnectToHost,
        NetworkConnectionLost,
        DataLengthExceedsMaximum,
        BadServerResponse,
        // The TLS handshake failed for another reason than the certificate.
        SecureConnectionFailed,
        // The server's certificate is not signed by a trusted authority, names another host,
        // or is out of date; or the extra authorities to trust could not be read.
        ServerCertificateUntrusted,
        Unknown,
    };

    Code code { Code::Unknown };
    std::string message;

    static std::string_view codeName(Code code)
    {
        switch (code) {
        case Code::Cancelled: return "Cancelled";
        case Code::TimedOut: return "TimedOut";
        case Code::UnsupportedURL: return "UnsupportedURL";
        case Code::CannotConnectToHost: return "CannotConnectToHost";
        case Code::NetworkConnectionLost: return "NetworkConnectionLost";
        case Code::DataLengthExceedsMaximum: return "DataLengthExceedsMaximum";
        case Code::BadServerResponse: return "BadServerResponse";
        case Code::SecureConnectionFailed: return "SecureConnectionFailed";
        case Code::ServerCertificateUntrusted: return "ServerCertificateUntrusted";
        case Code::Unknown: return "Unknown";
        }
        return "Unknown";
    }
};

}
