#pragma once

#include <optional>
#include <string>

namespace kit {

// How a server asks to be answered.
enum class URLAuthenticationMethod {
    Default,
    HTTPBasic,
    HTTPDigest,
    ServerTrust,
    ClientCertificate,
    NTLM,
    Negotiate,
};

// Where a credential applies: host, port and realm of a server, and the method it asked for.
struct URLProtectionSpace {
    std::string host;
    int port { 0 };
    std::string protocol;
    std::optional<std::string> realm;
    URLAuthenticationMethod authenticationMethod { URLAuthenticationMethod::Default };
};

// How long a credential is kept. Credentials are never written to disk here: Permanent is
// kept for the run only, as ForSession is.
enum class URLCredentialPersistence { None = 0, ForSession = 1, Permanent = 2, Synchronizable = 3 };

struct URLCredential {
    std::string user;
    std::string password;
    URLCredentialPersistence persistence { URLCredentialPersistence::ForSession };
};

// What to do with a challenge.
enum class URLSessionAuthChallengeDisposition {
    UseCredential = 0,
    PerformDefaultHandling = 1,
    CancelAuthenticationChallenge = 2,
    RejectProtectionSpace = 3,
};

// A server's request for credentials. There is no separate sender object: the answer is the
// completion handler the challenge comes with.
struct URLAuthenticationChallenge {
    URLProtectionSpace protectionSpace;
    // How many answers to this space were refused before.
    int previousFailureCount { 0 };
    std::optional<URLCredential> proposedCredential;
};

}
