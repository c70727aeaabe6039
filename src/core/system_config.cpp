/*
 * Builds one SystemConfig out of the main file and its drop-ins. readSystemConfig starts from the
 * default values and hands each file's text to applySystemConfigText, which writes onto that same
 * object, so the order of reading decides which value wins. A line that can't be used adds an
 * entry to problems and parsing moves on to the next line, so one mistake doesn't cost the
 * settings around it.
 */
#include "core/system_config.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "core/open_file.h"
#include "core/text_util.h"

namespace tq {

namespace fs = std::filesystem;

namespace {

// Returns nullopt for other words and for an empty value, so the caller can tell "no" from a
// typing mistake and leave the setting as it was.
std::optional<bool> yesNo(std::string_view value) {
    const std::string v = asciiLower(value);
    if (v == "yes" || v == "true" || v == "on" || v == "1") return true;
    if (v == "no" || v == "false" || v == "off" || v == "0") return false;
    return std::nullopt;
}

} // namespace

bool isConfigFolder(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / std::string(kSystemConfigFileName), ec);
}

void applySystemConfigText(std::string_view text, std::string_view source, SystemConfig& config) {
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Counted before blank and comment lines are skipped, so the number in a problem matches
        // what an editor shows.
        ++number;
        // The cut comes before the key and value are split, so a '#' inside a value ends it too:
        // "lists-dir = /srv/a#b" gives /srv/a.
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        line = trimBlanks(line);
        if (line.empty()) continue;
        const auto problem = [&](const std::string& what) {
            config.problems.push_back(std::string(source) + ":" + std::to_string(number) + ": " + what);
        };
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            problem("not a setting (expected key = value): " + std::string(line));
            continue;
        }
        const std::string key = asciiLower(trimBlanks(line.substr(0, eq)));
        const std::string_view value = trimBlanks(line.substr(eq + 1));
        if (key == "allow-http" || key == "forward") {
            const std::optional<bool> b = yesNo(value);
            if (!b) {
                problem(key + " takes yes or no, not '" + std::string(value) + "'");
                continue;
            }
            (key == "forward" ? config.forward : config.allowHttp) = *b;
        } else if (key == "update-interval") {
            int hours = 0;
            std::string_view digits = value;
            // One trailing 'h' is optional: "12h" and "12" both give 12. "12hh" still holds an 'h'
            // after this, so from_chars stops before the end and the line is refused.
            if (digits.ends_with('h')) digits.remove_suffix(1);
            const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), hours);
            if (ec != std::errc{} || ptr != digits.data() + digits.size() || hours < 1 || hours > 8760) {
                problem("update-interval takes a number of hours from 1 to 8760, not '" + std::string(value) + "'");
                continue;
            }
            config.updateIntervalHours = hours;
        } else if (key == "lists-dir") {
            const fs::path dir{std::string(value)};
            if (!dir.has_root_directory()) {
                problem("lists-dir takes an absolute folder, not '" + std::string(value) + "'");
                continue;
            }
            config.listsDir = dir;
        } else {
            problem("unknown setting '" + key + "'");
        }
    }
}

SystemConfig readSystemConfig(const fs::path& folder) {
    SystemConfig config;
    // A handful of lines: anything beyond this is not a configuration file.
    constexpr std::size_t kMaxBytes = 1u << 20;
    const auto readOne = [&](const fs::path& file) {
        std::string text;
        if (!readWholeFile(file, text, kMaxBytes + 1)) {
            config.problems.push_back(file.string() + ": cannot be read");
            return;
        }
        if (text.size() > kMaxBytes) {
            config.problems.push_back(file.string() + ": larger than 1 MB, not read");
            return;
        }
        applySystemConfigText(text, file.string(), config);
    };
    readOne(folder / std::string(kSystemConfigFileName));
    std::vector<fs::path> dropIns;
    std::error_code ec;
    // With the error code passed in, a conf.d that can't be opened yields an empty loop and no
    // problem entry.
    for (const fs::directory_entry& e : fs::directory_iterator(folder / std::string(kSystemConfigDropInFolder), ec)) {
        if (e.path().extension() == ".conf" && e.is_regular_file(ec)) dropIns.push_back(e.path());
    }
    // Directory order is unspecified, so sorting fixes which drop-in wins. Names compare as text:
    // 10-a.conf is applied before 9-b.conf, whose values then prevail.
    std::sort(dropIns.begin(), dropIns.end());
    for (const fs::path& f : dropIns) readOne(f);
    return config;
}

} // namespace tq
