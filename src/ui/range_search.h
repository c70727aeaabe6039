#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/range_table.h"

namespace tq {

// Lower-cases text beyond ASCII for the name test; each toolkit knows its own letters and
// the system's code page. Both give UTF-8.
class TextLowering {
public:
    virtual ~TextLowering() = default;
    virtual std::string lowerText(std::string_view utf8) const = 0;
    // A name as the table holds it: bytes in the system's code page.
    virtual std::string lowerName(std::string_view codePageBytes) const = 0;
};

// The name test of the search: the search text, lower-cased, occurs in the name,
// lower-cased. An empty text matches every name. Plain ASCII names are compared without
// decoding them.
class NameMatcher {
public:
    NameMatcher(std::string_view searchUtf8, const TextLowering& lowering);
    bool matches(std::string_view name) const;

private:
    const TextLowering& lowering_;
    std::string lower_; // UTF-8
    bool ascii_ = false;
};

// Whether the row's address texts hold the address: number(first) <= a <= number(last).
bool rowHoldsAddress(const RangeTable& table, std::size_t pos, std::int64_t address);

// First position from `from` on (a position below 1 counts as 1) whose name matches,
// or 0; no wrap-around.
std::size_t findNameFrom(const RangeTable& table, std::size_t from, const NameMatcher& matcher);
// Same with the address test.
std::size_t findAddressFrom(const RangeTable& table, std::size_t from, std::int64_t address);

struct AddressSearch {
    std::size_t found = 0;     // the row the halving path found, 0 when none
    std::size_t lastProbe = 0; // where the search position stands afterwards (0: none)
};
// The halving search of Find over the view as it stands, by the rows' key numbers.
AddressSearch halvingAddressSearch(const RangeTable& table, std::int64_t address);

// --- the search dialog's two commands ------------------------------------------------------------

inline constexpr std::string_view kSearchIdle = "Status: IDLE";
inline constexpr std::string_view kSearchSeeking = "Status: SEEKING...";
inline constexpr std::string_view kSearchFound = "Status: FOUND...";
inline constexpr std::string_view kSearchNoMore = "Status: NO MORE MATCHES!";
inline constexpr std::string_view kSearchFoundIt = "Found It";

enum class SearchBy { Names, Address };

struct SearchQuery {
    std::string text; // UTF-8, as typed
    SearchBy by = SearchBy::Names;
};

// What the commands do to the dialog and the list.
class SearchView {
public:
    virtual ~SearchView() = default;
    virtual void setSearchStatus(std::string_view text) = 0;
    virtual void clearFound() = 0;              // every row back to the window-text colour
    virtual void markRow(std::size_t pos) = 0;  // select, colour red, scroll into view
    virtual void foundIt() = 0;                 // the "Found It" message box
    virtual std::size_t selectedPosition() const = 0; // 1-based, 0 when none
};

// Find: from the top by name; by address the halving path, then a scan when the view's
// order defeats it. `position` is the search position, kept by the manager.
void findFirst(const RangeTable& table, std::size_t& position, const SearchQuery& query,
               const TextLowering& lowering, SearchView& view);
// Find Next: on from after the selected row (or the position), no wrap-around.
void findNext(const RangeTable& table, std::size_t& position, const SearchQuery& query,
              const TextLowering& lowering, SearchView& view);

} // namespace tq
