#pragma once

#include "backend/Result.h"

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace vexo::backend {

// The server side of TLS: a certificate chain and its private key, TLS 1.2 and later, the
// system's default ciphers (OpenSSL's configuration), no renegotiation. Connections take
// their sessions from it (ConnectionStream).
class TLSContext {
public:
    // Reads a PEM certificate chain (the server's certificate first) and its PEM private key.
    // A key protected by a passphrase is refused rather than prompted for.
    static Result<std::unique_ptr<TLSContext>> load(const std::string& certificateFile, const std::string& keyFile);
    ~TLSContext();
    TLSContext(const TLSContext&) = delete;
    TLSContext& operator=(const TLSContext&) = delete;

    SSL_CTX* native() const { return m_context; }

private:
    explicit TLSContext(SSL_CTX* context)
        : m_context(context)
    {
    }

    SSL_CTX* m_context { nullptr };
};

}
