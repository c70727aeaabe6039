/*
 * Turns a table's ranges into the sorted pieces to refuse and decides single connections from
 * them. makePolicy merges the ranges, cutPieces takes the allow-list and the exempt addresses out
 * of them, and the result keeps the order that the binary search in findPiece, and through it
 * verdictFor, relies on.
 */
#include "core/policy.h"

#include <algorithm>

namespace tq {

std::vector<MergedRange> cutPieces(std::span<const MergedRange> pieces, const AddressSet* out) {
    std::vector<Span> spans;
    if (out) spans = out->spans();
    for (const std::uint32_t a : kExemptAddresses) spans.push_back({a, a});
    const AddressSet cut = AddressSet::fromSpans(std::move(spans));
    const std::vector<Span>& holes = cut.spans();

    std::vector<MergedRange> kept;
    kept.reserve(pieces.size() + holes.size());
    auto hole = holes.begin();
    for (const MergedRange& p : pieces) {
        // Holes wholly before this piece matter to no later piece either: pieces are sorted.
        while (hole != holes.end() && hole->last < p.first) ++hole;
        // The next address still to be kept, in 64 bits so that a hole ending at 0xFFFFFFFF moves
        // it past the piece instead of wrapping to 0. A piece 10..20 with a hole 12..13 gives
        // 10..11 and then 14..20.
        std::uint64_t from = p.first;
        for (auto h = hole; h != holes.end() && h->first <= p.last; ++h) {
            if (h->first > from) kept.push_back({static_cast<std::uint32_t>(from), h->first - 1, p.row});
            from = std::uint64_t{h->last} + 1;
        }
        if (from <= p.last) kept.push_back({static_cast<std::uint32_t>(from), p.last, p.row});
    }
    return kept;
}

Policy makePolicy(const RangeTable& table, const AddressSet* allowed, bool allowHttp, bool blockingOn) {
    Policy policy;
    policy.allowHttp = allowHttp;
    policy.blockingOn = blockingOn;
    if (blockingOn) {
        const std::vector<MergedRange> merged = mergeRanges(table);
        policy.pieces = cutPieces(merged, allowed);
    }
    return policy;
}

const MergedRange* findPiece(std::span<const MergedRange> pieces, std::uint32_t address) {
    auto it = std::upper_bound(pieces.begin(), pieces.end(), address,
                               [](std::uint32_t a, const MergedRange& p) { return a < p.first; });
    // Every piece starts beyond the address, so stepping back would leave the span.
    if (it == pieces.begin()) return nullptr;
    --it;
    return address <= it->last ? &*it : nullptr;
}

Verdict verdictFor(const Policy& policy, std::uint32_t address, std::uint16_t port) {
    if (!policy.blockingOn || !findPiece(policy.pieces, address)) return Verdict::Pass;
    if (policy.allowHttp && port == kHttpPort) return Verdict::AllowedHttp;
    return Verdict::Refuse;
}

} // namespace tq
