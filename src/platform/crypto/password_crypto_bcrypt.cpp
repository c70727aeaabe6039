/*
 * Supplies the password primitives through Windows CNG, turning its zero status into true. Each
 * call stands alone and no state is kept between them.
 */
#include "platform/crypto/password_crypto.h"

#include <windows.h>
#include <bcrypt.h>

namespace tq::crypto {

bool pbkdf2Sha256(std::string_view password, const unsigned char* salt, std::size_t saltLen, std::uint32_t iterations,
                  unsigned char* out, std::size_t outLen) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    // The HMAC flag is needed because PBKDF2 uses the provider as its keyed pseudo-random
    // function.
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0)
        return false;
    // BCrypt takes non-const buffers it does not change.
    const NTSTATUS status = BCryptDeriveKeyPBKDF2(
        alg, reinterpret_cast<PUCHAR>(const_cast<char*>(password.data())), static_cast<ULONG>(password.size()),
        const_cast<PUCHAR>(salt), static_cast<ULONG>(saltLen), iterations, out, static_cast<ULONG>(outLen), 0);
    // Closed before the status is tested, so a failed derivation releases the handle too.
    BCryptCloseAlgorithmProvider(alg, 0);
    return status == 0;
}

bool secureRandom(unsigned char* out, std::size_t n) {
    return BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

bool sameBytes(const void* a, const void* b, std::size_t n) {
    const auto* x = static_cast<const volatile unsigned char*>(a);
    const auto* y = static_cast<const volatile unsigned char*>(b);
    unsigned char diff = 0;
    // Differences pile up by OR: 0x41 against 0x43 leaves 0x02, which no later byte can clear.
    for (std::size_t i = 0; i < n; ++i) diff = static_cast<unsigned char>(diff | (x[i] ^ y[i]));
    return diff == 0;
}

void wipe(void* p, std::size_t n) { SecureZeroMemory(p, n); }

} // namespace tq::crypto
