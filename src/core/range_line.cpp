#include "core/range_line.h"

#include <cstring>

namespace tq {

ParsedLine ParseRangeLine(std::string_view line) {
    ParsedLine r;
    if (line.empty()) {
        r.kind = LineKind::Skip;
        return r;
    }
    if (line == "**END**") {
        r.kind = LineKind::End;
        return r;
    }
    const std::size_t colon = line.rfind(':');
    std::string_view addr = line;
    if (colon != std::string_view::npos) {
        r.name = line.substr(0, colon);
        addr = line.substr(colon + 1);
    }
    const void* dashPtr = addr.empty() ? nullptr : std::memchr(addr.data(), '-', addr.size());
    if (dashPtr == nullptr) {
        r.kind = LineKind::Error;
        return r;
    }
    const auto dash = static_cast<std::size_t>(static_cast<const char*>(dashPtr) - addr.data());
    r.start = addr.substr(0, dash);
    std::string_view rest = addr.substr(dash + 1);
    const std::size_t dash2 = rest.find('-');
    r.end = dash2 == std::string_view::npos ? rest : rest.substr(0, dash2);
    r.kind = r.end.size() > kMaxEndTextLength ? LineKind::Error : LineKind::Range;
    return r;
}

std::string FormatRangeLine(std::string_view name, std::string_view start, std::string_view end) {
    std::string s;
    s.reserve(name.size() + start.size() + end.size() + 2);
    s.append(name).append(1, ':').append(start).append(1, '-').append(end);
    return s;
}

} // namespace tq
