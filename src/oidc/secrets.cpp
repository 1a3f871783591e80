/*
 * Wraps OpenSSL to make random text, hash bytes and compare secrets.
 */
#include "oidc/secrets.hpp"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "oidc/encoding.hpp"

namespace oidc {

base::Result<std::string> randString(std::size_t n) {
    std::string bytes(n, '\0');
    // RAND_bytes reports success with 1 alone; zero bytes skip it and give the encoding of an
    // empty string.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
        return base::Fail("random source failed");
    }
    auto text = Base64URLEncode(bytes);
    // A plain memset before the buffer is freed could be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return text;
}

std::string SHA256(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

bool EqualSecrets(std::string_view a, std::string_view b) {
    // The early return reveals the length, not the contents.
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace oidc
