#pragma once

#include <QString>

#include <functional>
#include <string_view>

namespace tq {

class RegistryWriter;

inline constexpr std::string_view kRunKeyPath = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunSubKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kAutostartValueName = "Thornquill";

// The autostart entry behind the autostart option: set, the Run value holds the program's full path
// (unquoted) and pending window events get one yield; clear, the value is kept with an
// empty text, which starts nothing. Saving the settings is the caller's next step.
class Autostart {
public:
    Autostart(RegistryWriter& reg, QString programPath, std::function<void()> yield)
        : reg_(reg), programPath_(std::move(programPath)), yield_(std::move(yield)) {}

    void apply(bool checked);

private:
    RegistryWriter& reg_;
    QString programPath_;
    std::function<void()> yield_;
};

} // namespace tq
