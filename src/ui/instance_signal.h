#pragma once

// The single-instance signal: a second start writes a fixed marker at the start of the
// file "unhide" in the program folder and ends; the running program shows its window
// when it finds the file holding anything.

#include <string>
#include <string_view>

namespace tq {

inline constexpr std::string_view kUnhideFileName = "unhide";
// Fixed, non-empty, no line end.
inline constexpr std::string_view kUnhideMarker = "SHOW";

// The file's new bytes: the marker at offset 0; any longer old content beyond it stays.
inline std::string unhideSignalBytes(std::string_view old) {
    std::string out(kUnhideMarker);
    if (old.size() > out.size()) out.append(old.substr(out.size()));
    return out;
}

} // namespace tq
