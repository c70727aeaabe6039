/*
 * Supplies the password primitives through OpenSSL's libcrypto, turning its return codes into
 * bool; no state is kept here between calls.
 */
#include "platform/crypto/password_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace tq::crypto {

bool pbkdf2Sha256(std::string_view password, const unsigned char* salt, std::size_t saltLen, std::uint32_t iterations,
                  unsigned char* out, std::size_t outLen) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(saltLen),
                             static_cast<int>(iterations), EVP_sha256(), static_cast<int>(outLen), out) == 1;
}

// RAND_bytes can also return -1, which would count as true without the comparison to 1.
bool secureRandom(unsigned char* out, std::size_t n) { return RAND_bytes(out, static_cast<int>(n)) == 1; }

// Zero bytes count as equal without reading either pointer.
bool sameBytes(const void* a, const void* b, std::size_t n) { return n == 0 || CRYPTO_memcmp(a, b, n) == 0; }

void wipe(void* p, std::size_t n) { OPENSSL_cleanse(p, n); }

} // namespace tq::crypto
