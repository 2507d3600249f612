/*
 * Keeps only the key's SHA-256 digest; a candidate is digested too, and the two 32-byte digests
 * are compared in constant time.
 */
#include "backend/APIKey.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace vexo::backend {

APIKey::APIKey(std::string_view key)
    : m_digest(digest(key))
{
}

bool APIKey::matches(std::string_view candidate) const
{
    const auto other = digest(candidate);
    // A failed digest on either side never matches, even when both sides fail.
    if (!m_digest || !other)
        return false;
    return CRYPTO_memcmp(m_digest->data(), other->data(), m_digest->size()) == 0;
}

std::optional<APIKey::Digest> APIKey::digest(std::string_view text)
{
    Digest result {};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), result.data(), &length, EVP_sha256(), nullptr) != 1 || length != result.size())
        return std::nullopt;
    return result;
}

}
