#pragma once

// The few cryptographic calls the shutdown password needs, from the system's own
// library: OpenSSL's libcrypto on Linux, CNG (BCrypt) on Windows. The record format and
// its checks are the same everywhere (ui/password_record).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tq::crypto {

// PBKDF2-HMAC-SHA-256 of the password and salt, `outLen` bytes into `out`; false on failure.
bool pbkdf2Sha256(std::string_view password, const unsigned char* salt, std::size_t saltLen, std::uint32_t iterations,
                  unsigned char* out, std::size_t outLen);
// `n` bytes from the system's secure generator; false on failure.
bool secureRandom(unsigned char* out, std::size_t n);
// Equal bytes, compared in full whatever the first difference.
bool sameBytes(const void* a, const void* b, std::size_t n);
// Overwrites a secret so it does not linger in memory.
void wipe(void* p, std::size_t n);

} // namespace tq::crypto
