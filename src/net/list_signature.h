#pragma once

#include <QByteArray>

#include <string>

namespace tq::net {

// Whether this build can check minisign signatures (it has libsodium).
bool listSignaturesSupported();

// Checks a list body against a minisign signature file (the publisher's Ed25519
// signature of the list, plain or over its BLAKE2b-512 hash, and the signature of its
// trusted comment) with the publisher's public key as written in lists.txt (base64).
// "" when it verifies; otherwise why not, in words.
std::string minisignProblem(const QByteArray& body, const QByteArray& signatureFile, const std::string& publicKey);

} // namespace tq::net
