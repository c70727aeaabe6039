/*
 * Decides which password line is saved and whether an entry matches, with typed text going before
 * the stored line. The slow hashing goes through offThread, and the window may change the box or
 * stored_ meanwhile, so lineToSave looks at them again before it keeps a result.
 */
#include "ui/password_keeper.h"

#include "ui/password_record.h"

namespace tq {

std::string PasswordKeeper::lineToSave(const std::string& typed, const std::function<std::string()>& typedNow,
                                       const OffThread& offThread) {
    if (!typed.empty()) {
        if (!hashedRecord_.empty() && typed == hashedFor_) return hashedRecord_;
        std::string made;
        offThread([&] { made = makePasswordRecord(typed); });
        if (typedNow() == typed) {
            hashedRecord_ = made;
            hashedFor_ = typed;
        }
        return made;
    }
    if (!stored_.empty() && !isHashedPasswordRecord(stored_)) {
        // A plain password is kept no longer.
        const std::string plain = stored_;
        std::string made;
        offThread([&] { made = makePasswordRecord(plain); });
        if (stored_ == plain) stored_ = made;
    }
    return stored_;
}

bool PasswordKeeper::matches(const std::string& entry, const std::string& typed, const OffThread& offThread) const {
    if (!typed.empty()) return equalConstantTime(entry, typed);
    if (!isHashedPasswordRecord(stored_)) return passwordMatches(entry, stored_);
    bool same = false;
    // The record is copied into the work, so a setStored call during the wait cannot change what
    // is being checked.
    offThread([&, record = stored_] { same = passwordMatches(entry, record); });
    return same;
}

} // namespace tq
