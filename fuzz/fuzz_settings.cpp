// The settings file's reading: its sixteen lines against a model, every line's number
// against a model, and what a save writes reads back as the same lines.

#include <climits>

#include "core/settings_lines.h"
#include "fuzz_util.h"

namespace {

// Lines on LF, a CR at the end of a line dropped, at most sixteen, the rest empty.
tq::SettingsLines modelLines(std::string_view text) {
    tq::SettingsLines out;
    const auto lines = tq::fuzz::splitLf(text);
    std::size_t n = lines.size();
    if (!text.empty() && text.back() == '\n') --n;   // the end of the last line starts none
    if (text.empty()) n = 0;
    for (std::size_t i = 0; i < n && i < out.size(); ++i) {
        std::string_view l = lines[i];
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        out[i] = std::string(l);
    }
    return out;
}

// Blanks, a sign, digits; the magnitude held at INT_MAX.
long long modelNumber(std::string_view l) {
    std::size_t i = l.find_first_not_of(" \t");
    if (i == std::string_view::npos) return 0;
    bool negative = false;
    if (l[i] == '+' || l[i] == '-') negative = l[i++] == '-';
    long long v = 0;
    bool big = false;
    for (; i < l.size() && l[i] >= '0' && l[i] <= '9'; ++i) {
        if (!big) v = v * 10 + (l[i] - '0');
        if (v > INT_MAX) big = true;
    }
    if (big) v = INT_MAX;
    return negative ? -v : v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tq;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const SettingsLines lines = splitSettingsLines(text);
    fuzz::check(lines == modelLines(text), "the lines differ from the model");

    for (const std::string& line : lines) {
        fuzz::check(line.find('\n') == std::string::npos, "a line holds an LF");
        const long long n = leadingNumber(line);
        fuzz::check(n == modelNumber(line), "the number differs from the model");
        fuzz::check(n >= -static_cast<long long>(INT_MAX) && n <= INT_MAX, "the number leaves the int range");
        fuzz::check(leadingNumber(numberLine(n)) == n, "a written number reads back differently");
        const int aggression = boundAggression(n);
        fuzz::check(aggression >= 0 && aggression <= 100, "the aggression leaves 0..100");
    }

    // A save writes each line with CR LF: reading that back gives the same lines.
    std::string saved;
    for (const std::string& line : lines) saved += line + "\r\n";
    fuzz::check(splitSettingsLines(saved) == lines, "a saved file reads back differently");
    return 0;
}
