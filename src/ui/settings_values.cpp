/*
 * Turns settings text into a SettingsValues and back. On the way in, readSettingsLines gives the
 * raw lines and applySettingsLines lays them over values that must already hold defaults or
 * earlier settings, because some lines leave those untouched. On the way out, settingsLinesOf
 * builds the lines and writeSettingsLines stores them. Line numbers count from 1 and the array
 * from 0, hence the subtraction at each access.
 */
#include "ui/settings_values.h"

#include <algorithm>
#include <filesystem>

#include "core/file_path.h"
#include "core/open_file.h"

namespace tq {

SettingsValues defaultSettingsValues() {
    SettingsValues v;
    v.set(Option::Blocking, true);
    for (Option option : kOptionsOnByDefault) v.set(option, true);
    return v;
}

void applySettingsLines(const SettingsLines& lines, SettingsValues& values) {
    const auto number = [&](int line) { return leadingNumber(lines[static_cast<std::size_t>(line - 1)]); };
    // Only 1 sets a flag; the program itself never writes anything but 0 and 1.
    const auto keptWhenEmpty = [](Option option) {
        return std::find(kOptionsOnByDefault.begin(), kOptionsOnByDefault.end(), option) != kOptionsOnByDefault.end();
    };
    for (const OptionLine& entry : kOptionLines) {
        if (keptWhenEmpty(entry.option) && lines[static_cast<std::size_t>(entry.line - 1)].empty()) continue;
        values.set(entry.option, number(entry.line) == 1);
    }
    // Runs after the loop, when both flags have their file values: password 1 with confirmation 0
    // loads as both on. Otherwise answerCloseRequest, which tests confirmation first, would answer
    // Quit and skip the password.
    if (values.on(Option::PasswordQuit)) values.set(Option::ConfirmQuit, true);
    values.listVersion = lines[settings_line::kListVersion - 1];
    const long long whitelist = number(settings_line::kWhitelistBuffer);
    // Checked as long long before narrowing, so a huge number cannot wrap into the range. 0 and 30
    // are taken; -1 and 31 are not.
    if (whitelist >= 0 && whitelist <= 30) values.whitelistBuffer = static_cast<int>(whitelist);
    values.password = lines[settings_line::kPassword - 1];
    values.aggression = boundAggression(number(settings_line::kAggression));
}

void applyOptionChange(SettingsValues& values, Option option, bool on) {
    values.set(option, on);
    // Only these two switches touch the partner: turning confirmation on or the password off
    // leaves the other option alone.
    if (option == Option::ConfirmQuit && !on) values.set(Option::PasswordQuit, false);
    if (option == Option::PasswordQuit && on) values.set(Option::ConfirmQuit, true);
}

SettingsLines settingsLinesOf(const SettingsValues& values) {
    SettingsLines lines;
    const auto line = [&lines](int number) -> std::string& { return lines[static_cast<std::size_t>(number - 1)]; };
    for (const OptionLine& entry : kOptionLines) line(entry.line) = numberLine(values.on(entry.option) ? 1 : 0);
    line(settings_line::kAggression) = std::to_string(values.aggression) + "%";
    line(settings_line::kListVersion) = values.listVersion;
    line(settings_line::kPassword) = values.password;
    line(settings_line::kWhitelistBuffer) = numberLine(values.whitelistBuffer);
    return lines;
}

SettingsRead readSettingsLines(FileOps& files, const std::string& path) {
    SettingsRead out;
    std::error_code ec;
    // An error during the look-up also gives false here and takes the same path as a missing file.
    if (!std::filesystem::exists(filePath(path), ec)) {
        createFileIfMissing(files, path, {.ownerOnly = true});
        return out;
    }
    std::string data;
    // A few short lines: a file far larger than that is not read further.
    if (!readWholeFile(filePath(path), data, 1u << 20) || data.empty()) return out;
    // Reached only with at least one byte read; a failed read looks the same to the caller as a
    // zero-byte file.
    out.empty = false;
    out.lines = splitSettingsLines(data);
    return out;
}

bool writeSettingsLines(FileOps& files, const std::string& path, const SettingsLines& lines, std::string* error) {
    std::string data;
    // Empty lines are written too, so each setting keeps its line number when the file is read
    // back.
    for (const auto& line : lines) {
        data += line;
        data += "\r\n";
    }
    return writeFileAtomically(files, path, data, {.ownerOnly = true, .sync = true}, error);
}

} // namespace tq
