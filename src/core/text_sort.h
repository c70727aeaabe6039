#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tq {

// One text to sort: where it is, and its place before the sort (ties keep it).
struct TextSortItem {
    std::uint64_t word; // scratch: eight bytes of the text at the current depth
    const char* ptr;
    std::uint32_t len;
    std::uint32_t idx;
};

// Sorts items into ascending byte order of their texts (ASCII letters folded to
// lower case when fold is set); equal texts keep ascending idx. Compares eight
// bytes at a time and looks at a text only as deep as needed to place it, so
// long shared prefixes do not make every comparison walk the whole text.
void sortTexts(std::vector<TextSortItem>& items, bool fold);

} // namespace tq
