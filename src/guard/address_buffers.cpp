/*
 * Remembers addresses in bounded buffers that count characters as a text of space-framed entries
 * would, without building that text. Once full, the clean-address buffer ignores further entries,
 * while the logged-address buffer drops its oldest. Both open-addressed tables start without
 * slots, begin at 256 and double before they get more than half full, which their probing relies
 * on.
 */
#include "guard/address_buffers.h"

#include <cstring>

namespace tq {

std::size_t decimalLength(std::int64_t v) {
    std::size_t n = v < 0 ? 2 : 1;
    // Negating as unsigned keeps the most negative value from overflowing. For -10, n starts at 2
    // (sign and one digit) and ends at 3.
    std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    while (u >= 10) {
        u /= 10;
        ++n;
    }
    return n;
}

// ---- clean-address buffer -------------------------------------------------

bool CleanAddressBuffer::pack(std::string_view s, Key& k) {
    // A NUL is refused because zero padding would make such a text pack like a shorter one;
    // refused texts go to long_.
    if (s.empty() || s.size() > 16 || s.find('\0') != std::string_view::npos) return false;
    char bytes[16] = {};
    std::memcpy(bytes, s.data(), s.size());
    std::memcpy(&k.a, bytes, 8);
    std::memcpy(&k.b, bytes + 8, 8);
    return true;
}

// Returns the slot holding k, or the free one where it belongs. The table must have slots, their
// number a power of two for the mask, and one of them free, or the search for an absent key would
// not end.
std::size_t CleanAddressBuffer::slotOf(const Key& k) const {
    const std::uint64_t h = (k.a * 0x9E3779B97F4A7C15ull) ^ ((k.b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(h ^ (h >> 29)) & mask;
    while (!(slots_[i] == Key{}) && !(slots_[i] == k)) i = (i + 1) & mask;
    return i;
}

bool CleanAddressBuffer::contains(std::string_view addr) const {
    Key k;
    if (!pack(addr, k)) return long_.count(std::string(addr)) != 0;
    if (slots_.empty()) return false;
    return slots_[slotOf(k)] == k;
}

void CleanAddressBuffer::grow() {
    std::vector<Key> old = std::move(slots_);
    slots_.assign(old.empty() ? 256 : old.size() * 2, Key{});
    for (const Key& k : old)
        if (!(k == Key{})) slots_[slotOf(k)] = k;
}

void CleanAddressBuffer::append(std::string_view addr) {
    if (length_ >= kLimit) return; // full: the cut takes the whole new entry off again
    const std::size_t entry = addr.size() + 2;
    // At length 59990 an 11-character address needs 13 more, so the length becomes 60000 and the
    // address is not stored.
    if (length_ + entry > kLimit) { // only a cut piece of it stays, which never matches
        length_ = kLimit;
        return;
    }
    length_ += entry;
    if (contains(addr)) return; // a second copy of a whole entry matches no differently
    ++count_;
    Key k;
    if (!pack(addr, k)) {
        long_.emplace(addr);
        return;
    }
    // With 256 slots, the 129th packed key triggers the doubling. Growing comes first because it
    // moves keys to other slots.
    if ((packed_ + 1) * 2 > slots_.size()) grow();
    slots_[slotOf(k)] = k;
    ++packed_;
}

void CleanAddressBuffer::clear() {
    slots_.clear();
    long_.clear();
    count_ = packed_ = length_ = 0;
}

// ---- address fields ---------------------------------------------------------

void AddressFieldSet::insert(std::uint32_t field) {
    if (field == 0 || contains(field)) return;
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<std::uint32_t> old = std::move(slots_);
        slots_.assign(old.empty() ? 256 : old.size() * 2, 0);
        for (const std::uint32_t f : old)
            if (f != 0) slots_[slotOf(f)] = f;
    }
    slots_[slotOf(field)] = field;
    ++count_;
}

// ---- logged-address buffer ------------------------------------------------

void LoggedAddressBuffer::prepend(std::int32_t key) {
    const auto length = static_cast<std::uint8_t>(decimalLength(key) + 2);
    entries_.push_front({key, length});
    total_ += length;
    whole_.insert(key);
    // Entries that now start at or beyond the limit are gone altogether.
    while (total_ - entries_.back().length >= kLimit) {
        // A cut entry's key left the set earlier and may have been logged again since, so erasing
        // it here would forget the newer, whole entry.
        if (!tailCut_) whole_.erase(entries_.back().key);
        total_ -= entries_.back().length;
        entries_.pop_back();
        tailCut_ = false;
    }
    // The entry that straddles the limit is cut and no longer matches.
    if (total_ > kLimit && !tailCut_) {
        // With 10-character entries, a total of 8005 leaves the last one starting at 7995: it
        // stays in the list, but its address can be logged again.
        whole_.erase(entries_.back().key);
        tailCut_ = true;
    }
}

} // namespace tq
