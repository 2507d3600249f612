#pragma once

#include <string>

namespace vexo::test {

// Certificates made with the openssl command for one test, in a temporary folder removed at
// destruction: an authority, a server certificate it signed for 127.0.0.1 and localhost, one
// it signed for another host, and a second authority with a server certificate of its own for
// 127.0.0.1 (trusted by nobody the tests configure). Keys are P-256, without passphrase.
class TestCertificates {
public:
    struct Pair {
        std::string certificate {};
        std::string key {};
    };

    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    const std::string& authority() const { return m_authority; }
    const std::string& otherAuthority() const { return m_otherAuthority; }
    // Signed by authority(), for IP 127.0.0.1 and DNS localhost.
    const Pair& server() const { return m_server; }
    // Signed by authority(), for DNS elsewhere.example only.
    const Pair& otherHost() const { return m_otherHost; }
    // Signed by otherAuthority(), for 127.0.0.1 and localhost.
    const Pair& otherAuthorityServer() const { return m_otherAuthorityServer; }
    const std::string& folder() const { return m_folder; }

private:
    std::string m_folder {};
    std::string m_authority {};
    std::string m_otherAuthority {};
    Pair m_server {};
    Pair m_otherHost {};
    Pair m_otherAuthorityServer {};
};

}
