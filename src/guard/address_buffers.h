#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tq {

// The clean-address buffer: a text of " addr " entries appended at its end and
// cut to its first 60000 characters, so once full it keeps its oldest entries,
// the last one possibly cut short. Only whole entries match. The text itself is
// never built: the buffer keeps its length and a hash set of its whole entries,
// which answers exactly as a search of the text would, in constant time.
class CleanAddressBuffer {
public:
    static constexpr std::size_t kLimit = 60000;

    // True when the text holds " " + addr + " ".
    bool contains(std::string_view addr) const;
    // Appends " " + addr + " " and cuts the text to kLimit characters.
    void append(std::string_view addr);
    void clear();

    std::size_t textLength() const { return length_; }
    std::size_t entries() const { return count_; }

private:
    struct Key {
        std::uint64_t a = 0, b = 0; // the text's bytes, zero-padded (texts of up to 16 characters)
        bool operator==(const Key&) const = default;
    };
    static bool pack(std::string_view s, Key& k);
    std::size_t slotOf(const Key& k) const;
    void grow();

    std::vector<Key> slots_; // open addressing; an all-zero key is a free slot
    std::unordered_set<std::string> long_; // the rare texts that do not pack
    std::size_t count_ = 0;
    std::size_t packed_ = 0;
    std::size_t length_ = 0;
};

// A set of 32-bit address fields (0 is never a member): the pass remembers here
// which fields' texts the clean-address buffer holds, so a clean row costs one
// probe instead of making its text. Emptied together with that buffer.
class AddressFieldSet {
public:
    bool contains(std::uint32_t field) const {
        if (slots_.empty() || field == 0) return false;
        return slots_[slotOf(field)] == field;
    }
    void insert(std::uint32_t field);
    void clear() {
        slots_.clear();
        count_ = 0;
    }

private:
    std::size_t slotOf(std::uint32_t field) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = static_cast<std::size_t>((field * 0x9E3779B97F4A7C15ull) >> 40) & mask;
        while (slots_[i] != 0 && slots_[i] != field) i = (i + 1) & mask;
        return i;
    }
    std::vector<std::uint32_t> slots_;
    std::size_t count_ = 0;
};

// The logged-address buffer of the connection log: " key " entries put in front
// of the text, which is then cut to its first 8000 characters, so it keeps the
// newest entries; the oldest fall off the end and the one cut in the middle
// never matches. Kept as entries plus a set of whole keys, like the clean buffer.
class LoggedAddressBuffer {
public:
    static constexpr std::size_t kLimit = 8000;

    bool contains(std::int32_t key) const { return whole_.count(key) != 0; }
    // Puts " " + key + " " in front and cuts the text to kLimit characters.
    void prepend(std::int32_t key);

    std::size_t textLength() const { return total_ < kLimit ? total_ : kLimit; }

private:
    struct Entry {
        std::int32_t key;
        std::uint8_t length;
    };
    std::deque<Entry> entries_; // newest first
    std::unordered_set<std::int32_t> whole_;
    std::size_t total_ = 0;     // sum of the full lengths of the entries kept
    bool tailCut_ = false;      // the last entry lies partly beyond the limit
};

// Length of the decimal text of v.
std::size_t decimalLength(std::int64_t v);

} // namespace tq
