#include "ui/allow_choice.h"

#include "core/ip_address.h"

namespace tq {

std::optional<std::uint32_t> refusedAddressInLine(std::string_view line) {
    const auto isAddressChar = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    std::size_t i = 0;
    while (i < line.size()) {
        if (!isAddressChar(line[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && isAddressChar(line[end])) ++end;
        std::string_view word = line.substr(i, end - i);
        while (!word.empty() && word.back() == '.') word.remove_suffix(1); // a sentence's full stop
        const std::int64_t n = parseAddress(word);
        // Only the canonical text counts, so a version "1.2.3.4.5" or "01.2.3.4" is no address.
        if (n >= 0 && n <= 0xFFFFFFFFLL && addressText(n) == word && n != 0 && word != "127.0.0.1")
            return static_cast<std::uint32_t>(n);
        i = end;
    }
    return std::nullopt;
}

} // namespace tq
