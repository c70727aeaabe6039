#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tq {

// The stored shutdown password is a salted PBKDF2-HMAC-SHA-256 digest on one printable line:
//   $tq-pbkdf2-sha256$<iterations>$<salt, hex>$<digest, hex>
// Any other non-empty line is a plain password left by an earlier version.
inline constexpr std::string_view kPasswordMarker = "$tq-pbkdf2-sha256$";
inline constexpr std::uint32_t kPasswordIterations = 600000;
inline constexpr std::size_t kPasswordSaltBytes = 16;

// A record for the typed text, with a fresh random salt from the system's secure generator.
std::string makePasswordRecord(std::string_view password, std::uint32_t iterations = kPasswordIterations);
// The same with a given salt (tests, and nothing else).
std::string makePasswordRecordWithSalt(std::string_view password, std::string_view salt, std::uint32_t iterations);

bool isHashedPasswordRecord(std::string_view record);

// True only when the entry is exactly the password the record stands for (case counts).
// An empty record stands for the empty password; a damaged hashed record matches nothing.
bool passwordMatches(std::string_view entry, std::string_view record);

// Compares two texts without an early exit on the first difference.
bool equalConstantTime(std::string_view a, std::string_view b);

} // namespace tq
