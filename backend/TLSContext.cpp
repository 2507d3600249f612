#include "backend/TLSContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace vexo::backend {

namespace {

// The first error OpenSSL queued, in its own words, or `fallback`.
std::string openSSLError(const char* fallback)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code)
        return fallback;
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

int refusePassphrase(char*, int, int, void*)
{
    return 0;
}

}

Result<std::unique_ptr<TLSContext>> TLSContext::load(const std::string& certificateFile, const std::string& keyFile)
{
    using Loaded = Result<std::unique_ptr<TLSContext>>;
    ERR_clear_error();
    SSL_CTX* native = SSL_CTX_new(TLS_server_method());
    if (!native)
        return Loaded::failure("cannot set up TLS: " + openSSLError("out of memory"));
    std::unique_ptr<TLSContext> context(new TLSContext(native));

    // The ciphers stay OpenSSL's defaults (and the system configuration's); only the oldest
    // protocol versions are turned away. Renegotiation would let a client make the server
    // work without end on one connection; HTTP bodies carry their own length, so a client
    // that closes without close_notify truncates nothing unnoticed.
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_COMPRESSION);
    // Writes return after each record (the stream retries with what is left), and an idle
    // connection keeps no read or write buffer.
    SSL_CTX_set_mode(native, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_default_passwd_cb(native, refusePassphrase);

    if (SSL_CTX_use_certificate_chain_file(native, certificateFile.c_str()) != 1)
        return Loaded::failure("cannot use the TLS certificate " + certificateFile + ": " + openSSLError("unreadable"));
    if (SSL_CTX_use_PrivateKey_file(native, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
            ERR_clear_error();
            return Loaded::failure("the TLS key " + keyFile + " does not belong to the certificate " + certificateFile);
        }
        return Loaded::failure("cannot use the TLS key " + keyFile + " (a PEM key without passphrase): " + openSSLError("unreadable"));
    }
    if (SSL_CTX_check_private_key(native) != 1)
        return Loaded::failure("the TLS key " + keyFile + " does not belong to the certificate " + certificateFile);
    return Loaded::success(std::move(context));
}

TLSContext::~TLSContext()
{
    SSL_CTX_free(m_context);
}

}
