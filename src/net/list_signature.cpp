/*
 * Checks a list against a minisign signature, in one of two builds chosen by TQ_HAVE_SODIUM. With
 * libsodium, the key and signature file are decoded and measured, the key ids compared, and then
 * two signatures verified: one over the list, one over the trusted comment. The first check that
 * fails ends the work with its reason, and only passing all of them gives an empty string. Without
 * the library every check is refused.
 */
#include "net/list_signature.h"

#include <QList>

#ifdef TQ_HAVE_SODIUM
#include <sodium.h>
#endif

namespace tq::net {

#ifdef TQ_HAVE_SODIUM

namespace {

// Both decoded blobs begin with a 2-byte algorithm mark and an 8-byte key id. A key is therefore 2
// + 8 + 32 = 42 bytes and a signature 2 + 8 + 64 = 74.
constexpr qsizetype kAlgorithm = 2;
constexpr qsizetype kKeyId = 8;
constexpr qsizetype kPublicKey = crypto_sign_PUBLICKEYBYTES;
constexpr qsizetype kSignature = crypto_sign_BYTES;

// Malformed base64 gives an empty array, which the callers' size checks then refuse.
QByteArray base64(const QByteArray& text) {
    const auto r = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    return r ? *r : QByteArray();
}

// The library reads fixed lengths from the signature and the key whatever their arrays hold, so
// both sizes must be checked before this call.
bool verifies(const QByteArray& signature, const QByteArray& message, const QByteArray& key) {
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(message.constData()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char*>(key.constData())) == 0;
}

} // namespace

bool listSignaturesSupported() { return sodium_init() >= 0; }

std::string minisignProblem(const QByteArray& body, const QByteArray& signatureFile, const std::string& publicKey) {
    // A repeated sodium_init returns 1, so only a negative result is a failure.
    if (sodium_init() < 0) return "the signature library cannot start";
    const QByteArray key = base64(QByteArray::fromStdString(publicKey));
    if (key.size() != kAlgorithm + kKeyId + kPublicKey || !key.startsWith("Ed"))
        return "the list's minisign key is not a public key";
    // untrusted comment, signature, trusted comment, signature of the trusted comment
    QList<QByteArray> lines = signatureFile.split('\n');
    for (QByteArray& l : lines)
        if (l.endsWith('\r')) l.chop(1);
    // A final newline yields a fifth, empty line, so the test is for at least four.
    if (lines.size() < 4 || !lines[2].startsWith("trusted comment: ")) return "the signature file is not a signature";
    const QByteArray sig = base64(lines[1]);
    const QByteArray global = base64(lines[3]);
    if (sig.size() != kAlgorithm + kKeyId + kSignature || global.size() != kSignature)
        return "the signature file is not a signature";
    if (sig.mid(kAlgorithm, kKeyId) != key.mid(kAlgorithm, kKeyId)) return "the list is signed with another key";
    const QByteArray pk = key.mid(kAlgorithm + kKeyId);
    QByteArray message = body;
    if (sig.startsWith("ED")) { // signed over the BLAKE2b-512 hash of the list
        message = QByteArray(crypto_generichash_BYTES_MAX, '\0');
        crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), crypto_generichash_BYTES_MAX,
                           reinterpret_cast<const unsigned char*>(body.constData()),
                           static_cast<unsigned long long>(body.size()), nullptr, 0);
    } else if (!sig.startsWith("Ed")) {
        return "the signature file is not a signature";
    }
    if (!verifies(sig.mid(kAlgorithm + kKeyId), message, pk)) return "the list's signature does not verify";
    // The trusted comment is signed too, together with the signature.
    const QByteArray trusted = sig.mid(kAlgorithm + kKeyId) + lines[2].mid(17);
    // The 17 characters cut off are the label "trusted comment: ", which the second signature does
    // not cover.
    if (!verifies(global, trusted, pk)) return "the signature's trusted comment does not verify";
    return {};
}

#else

bool listSignaturesSupported() { return false; }

std::string minisignProblem(const QByteArray&, const QByteArray&, const std::string&) {
    return "this build cannot check signatures (no libsodium)";
}

#endif

} // namespace tq::net
