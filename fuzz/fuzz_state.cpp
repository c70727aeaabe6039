// The state file the service reads at start, as root, before anyone can ask: any bytes are
// read without fault; a list that reads is written back and reads as the same list (and,
// names clean and one spelling, as the same bytes); and the service started on a state
// folder holding the input as system.list and system.list.prev puts in force exactly the
// first of them that reads, cut by its allows still running as the service cuts them, or nothing.
//
// Input: a byte of which files are there (bit 0: system.list, bit 1: system.list.prev) and
// whose checksum is made right (bit 2: the first's, bit 3: the second's: the fuzzer cannot
// forge one, and what lies behind it is worth reaching), a 16-bit length of the first file,
// its bytes, and the second file's bytes.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/folder_policy.h"
#include "fuzz_util.h"
#include "ipc/protocol.h"
#include "platform/fake/fake_enforce_backend.h"
#include "service/service.h"
#include "service/state_file.h"

namespace {

using tq::fuzz::check;
using tq::service::SavedList;
using Bytes = std::span<const std::uint8_t>;

std::optional<SavedList> decode(Bytes bytes) {
    SavedList list;
    std::string error;
    if (!tq::service::decodeSavedList(bytes, list, error)) {
        check(!error.empty(), "a state file refused without a reason");
        return std::nullopt;
    }
    return list;
}

std::vector<std::string> names(const SavedList& l) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < l.nameStart.size(); ++i) {
        check(l.nameStart[i] <= l.nameStart[i + 1] && l.nameStart[i + 1] <= l.nameBlob.size(),
              "names: starts out of order or beyond the names");
        out.push_back(l.nameBlob.substr(l.nameStart[i], l.nameStart[i + 1] - l.nameStart[i]));
    }
    return out;
}

void checkRoundTrip(Bytes bytes) {
    const std::optional<SavedList> read = decode(bytes);
    if (!read) return;
    const SavedList& a = *read;
    check(a.policy.blockingOn || a.policy.pieces.empty(), "pieces read with blocking off");
    check(a.nameStart.empty() || a.nameStart.size() == a.policy.pieces.size() + 1, "names: not one per piece");
    const std::string written = tq::service::encodeSavedList(a);
    const Bytes again(reinterpret_cast<const std::uint8_t*>(written.data()), written.size());
    const std::optional<SavedList> back = decode(again);
    check(back.has_value(), "a list read cannot be read once written");
    const SavedList& b = *back;
    std::vector<std::string> cleaned = names(a);
    bool clean = true;
    for (std::string& n : cleaned) {
        std::string c = tq::ipc::nameText(n);
        clean = clean && c == n;
        n = std::move(c);
    }
    check(b.policy.pieces == a.policy.pieces && b.policy.allowHttp == a.policy.allowHttp &&
              b.policy.blockingOn == a.policy.blockingOn && b.revision == a.revision && b.uid == a.uid &&
              b.allows == a.allows && names(b) == cleaned,
          "a list written reads as another");
    // A file of the allows' version without allows is written as the version before it.
    const bool allowsVersion = bytes[8] == 2;
    if (clean && (a.allows.empty() != allowsVersion))
        check(std::equal(again.begin(), again.end(), bytes.begin(), bytes.end()),
              "a list is written otherwise than it was read");
}

void checkRestore(std::uint8_t present, Bytes current, Bytes previous) {
    const std::filesystem::path dir(tq::fuzz::scratchFolder("state"));
    const std::string currentPath = (dir / "system.list").string(), previousPath = (dir / "system.list.prev").string();
    std::error_code ec;
    std::filesystem::remove(currentPath, ec);
    std::filesystem::remove(previousPath, ec);
    const auto text = [](Bytes b) { return std::string_view(reinterpret_cast<const char*>(b.data()), b.size()); };
    if (present & 1u) tq::fuzz::writeFile(currentPath, {text(current)});
    if (present & 2u) tq::fuzz::writeFile(previousPath, {text(previous)});

    tq::enforce::FakeBackend::Shared shared;
    tq::service::ServiceConfig config;
    config.stateDir = dir.string();
    std::int64_t before = 0, after = 0;
    {
        tq::service::Service service(std::make_unique<tq::enforce::FakeBackend>(shared), {}, config, {},
                                     [](const std::string& line) {
                                         check(line.find('\n') == std::string::npos, "a log line holds a line break");
                                     });
        before = tq::epochNow();
        service.restoreSystemList();
        after = tq::epochNow();
    }

    std::optional<SavedList> expected;
    if (present & 1u) expected = decode(current);
    if (!expected && (present & 2u)) expected = decode(previous);
    if (!expected) {
        check(shared.loadCount() == 0, "a list was put in force from state files that do not read");
        return;
    }
    check(shared.loadCount() == 1, "the kept list was not put in force once");
    const std::vector<tq::MergedRange> loaded = shared.lastLoad();
    check(shared.allowHttp.back() == expected->policy.allowHttp, "the kept list's port-80 exception was lost");
    // An allow may end between the two clock readings: either cut is right.
    bool same = false;
    for (const std::int64_t now : {before, after}) {
        SavedList cut = *expected;
        tq::service::cutAllows(cut, now);
        same = same || loaded == cut.policy.pieces;
    }
    check(same, "another list was put in force than the state file holds");
    check(expected->policy.blockingOn || loaded.empty(), "pieces in force with blocking off");
    // Told otherwise than by cutAllows: no piece in force holds an address of an allow still running.
    for (const tq::TemporaryAllow& a : expected->allows) {
        if (a.expiresEpoch <= after) continue;
        for (const tq::MergedRange& p : loaded)
            check(p.last < a.span.first || p.first > a.span.last, "an address allowed for a while is refused");
    }
}

// The file's last four bytes become the checksum of those before them.
std::vector<std::uint8_t> withChecksum(Bytes bytes, bool fix) {
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    if (!fix || out.size() < 4) return out;
    const auto sum = static_cast<std::uint32_t>(
        ::crc32(::crc32(0L, nullptr, 0), out.data(), static_cast<uInt>(out.size() - 4)));
    for (std::size_t i = 0; i < 4; ++i) out[out.size() - 4 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes all(data, size);
    if (size < 3) {
        checkRoundTrip(all);
        return 0;
    }
    const std::size_t firstSize = std::min<std::size_t>(data[1] | std::size_t{data[2]} << 8, size - 3);
    const std::vector<std::uint8_t> first = withChecksum(all.subspan(3, firstSize), data[0] & 4u);
    const std::vector<std::uint8_t> second = withChecksum(all.subspan(3 + firstSize), data[0] & 8u);
    const Bytes current(first), previous(second);
    checkRoundTrip(current);
    checkRoundTrip(previous);
    checkRestore(data[0], current, previous);
    return 0;
}
