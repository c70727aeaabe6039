#pragma once

// The "tqdat://" link scheme's registry values, as every build of the program writes them.

#include <string>
#include <string_view>

namespace tq {

inline constexpr std::string_view kSchemeName = "tqdat";
inline constexpr std::string_view kSchemeDescription = "URL: Vesk Hub Address";
inline constexpr std::string_view kSchemeEditFlags{"\x02\x00\x00\x00", 4};

// The command the scheme runs: the program's full path between quotation marks, a blank
// and %1.
inline std::string schemeCommandText(std::string_view nativeProgramPath) {
    return "\"" + std::string(nativeProgramPath) + "\" %1";
}

} // namespace tq
