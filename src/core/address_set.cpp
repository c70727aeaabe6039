#include "core/address_set.h"

#include <algorithm>

namespace tq {

AddressSet AddressSet::fromSpans(std::vector<Span> spans) {
    AddressSet s;
    std::erase_if(spans, [](const Span& x) { return x.last < x.first; });
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    for (const Span& x : spans) {
        // Overlapping or adjacent to the last span: widen it.
        if (!s.spans_.empty() && std::uint64_t{x.first} <= std::uint64_t{s.spans_.back().last} + 1) {
            s.spans_.back().last = std::max(s.spans_.back().last, x.last);
        } else {
            s.spans_.push_back(x);
        }
    }
    return s;
}

AddressSet AddressSet::fromRanges(const std::vector<NamedRange>& ranges) {
    std::vector<Span> spans;
    spans.reserve(ranges.size());
    for (const NamedRange& r : ranges) spans.push_back({r.first, r.last});
    return fromSpans(std::move(spans));
}

bool AddressSet::contains(std::uint32_t address) const {
    // The first span that ends at or after the address.
    const auto it = std::lower_bound(spans_.begin(), spans_.end(), address,
                                     [](const Span& s, std::uint32_t a) { return s.last < a; });
    return it != spans_.end() && it->first <= address;
}

std::uint64_t AddressSet::addressCount() const {
    std::uint64_t n = 0;
    for (const Span& s : spans_) n += std::uint64_t{s.last} - s.first + 1;
    return n;
}

AddressSet AddressSet::unite(const AddressSet& other) const {
    std::vector<Span> all = spans_;
    all.insert(all.end(), other.spans_.begin(), other.spans_.end());
    return fromSpans(std::move(all));
}

AddressSet AddressSet::minus(const AddressSet& other) const {
    std::vector<NamedRange> ranges;
    ranges.reserve(spans_.size());
    for (const Span& s : spans_) ranges.push_back({{}, s.first, s.last});
    subtractAddressesInPlace(ranges, other);
    AddressSet out;
    out.spans_.reserve(ranges.size());
    for (const NamedRange& r : ranges) out.spans_.push_back({r.first, r.last});
    return out;
}

AddressSet AddressSet::intersect(const AddressSet& other) const { return minus(minus(other)); }

namespace {

// Appends the pieces of r that `out` does not hold; true when r changed.
template <typename Emit>
bool cutOne(const NamedRange& r, const std::vector<Span>& out, Emit&& emit) {
    auto it = std::lower_bound(out.begin(), out.end(), r.first,
                               [](const Span& s, std::uint32_t a) { return s.last < a; });
    if (it == out.end() || it->first > r.last) return false;
    std::uint64_t from = r.first; // next address not yet handed out or cut
    for (; it != out.end() && it->first <= r.last; ++it) {
        if (it->first > from) emit(static_cast<std::uint32_t>(from), it->first - 1);
        from = std::uint64_t{it->last} + 1;
    }
    if (from <= r.last) emit(static_cast<std::uint32_t>(from), r.last);
    return true;
}

} // namespace

std::vector<NamedRange> subtractAddresses(const std::vector<NamedRange>& ranges, const AddressSet& out,
                                          std::size_t* cut) {
    std::vector<NamedRange> result = ranges;
    subtractAddressesInPlace(result, out, cut);
    return result;
}

void subtractAddressesInPlace(std::vector<NamedRange>& ranges, const AddressSet& out, std::size_t* cut) {
    std::size_t changed = 0;
    if (out.empty()) {
        if (cut) *cut = 0;
        return;
    }
    // Most ranges are untouched: they stay where they are, and only the changed
    // ones are rebuilt into a second vector.
    std::vector<NamedRange> result;
    bool rebuilding = false;
    const auto startRebuild = [&](std::size_t upTo) {
        if (rebuilding) return;
        rebuilding = true;
        result.reserve(ranges.size() + 16);
        for (std::size_t k = 0; k < upTo; ++k) result.push_back(std::move(ranges[k]));
    };
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        NamedRange& r = ranges[i];
        // A range whose end lies before its start holds no address: nothing to cut.
        const bool touched = r.first <= r.last && cutOne(r, out.spans(), [&](std::uint32_t a, std::uint32_t b) {
                                 startRebuild(i);
                                 result.push_back({r.name, a, b});
                             });
        if (touched) {
            ++changed;
            startRebuild(i); // cut away whole: the rebuilt vector starts without it
        } else if (rebuilding) {
            result.push_back(std::move(r));
        }
    }
    if (rebuilding) ranges = std::move(result);
    if (cut) *cut = changed;
}

} // namespace tq
