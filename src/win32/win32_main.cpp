// Thornquill on Windows: the main window drawn with Win32 over the same core, guard and
// window logic as the Qt program.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <string_view>
#include <string>

#include "core/atomic_file.h"
#include "core/open_file.h"
#include "core/range_table.h"
#include "platform/file_ops.h"
#include "platform/system_tcp_provider.h"
#include "ui/instance_signal.h"
#include "ui/link_scheme_values.h"
#include "win32/main_window_win32.h"
#include "win32/window_support.h"

namespace {

// The program folder: --program-folder DIR, else the executable's own folder (a portable
// install keeps every file beside the program).
// The value after `option` on the command line; empty when it is not there.
std::wstring optionValue(const wchar_t* option) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring value;
    for (int i = 1; argv && i + 1 < argc; ++i)
        if (std::wstring(argv[i]) == option) value = argv[i + 1];
    if (argv) LocalFree(argv);
    return value;
}

std::wstring programFolder() {
    std::wstring folder = optionValue(L"--program-folder");
    if (!folder.empty()) return folder;
    std::wstring exe(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    exe.resize(n);
    const std::size_t slash = exe.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : exe.substr(0, slash);
}

// One running instance per program folder: a named object whose name comes from the
// folder's full path (letter case ignored, as Windows does).
std::wstring instanceObjectName(const std::wstring& folder) {
    std::wstring full(32768, L'\0');
    const DWORD n = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    full.resize(n > 0 && n < full.size() ? n : 0);
    if (full.empty()) full = folder;
    CharLowerBuffW(full.data(), static_cast<DWORD>(full.size()));
    std::uint64_t h = 14695981039346656037ull;
    for (const wchar_t c : full) {
        h ^= static_cast<std::uint16_t>(c);
        h *= 1099511628211ull;
    }
    wchar_t name[64];
    swprintf(name, 64, L"Local\\Thornquill-%016llx", static_cast<unsigned long long>(h));
    return name;
}

// A second start: the marker at the start of "unhide", for the running program to find.
void signalRunningInstance(const std::wstring& folder) {
    const std::filesystem::path file = std::filesystem::path(folder) / std::string(tq::kUnhideFileName);
    std::string old;
    tq::readWholeFile(file, old, 1u << 20);
    tq::writeFileAtomically(tq::platform::systemFileOps(), tq::win32::narrow(file.wstring(), CP_UTF8),
                            tq::unhideSignalBytes(old));
}

void setString(HKEY key, const wchar_t* name, const std::wstring& value) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Registers the "tqdat://" link scheme for this program, rewritten at every start. The
// user's own classes (HKEY_CURRENT_USER\Software\Classes, which Windows merges into
// HKEY_CLASSES_ROOT) need no administrator; each failing write is skipped.
void registerLinkScheme() {
    std::wstring exe(32768, L'\0');
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
    const std::wstring base = L"Software\\Classes\\" + tq::win32::wide(tq::kSchemeName);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        setString(key, nullptr, tq::win32::wide(tq::kSchemeDescription));
        setString(key, L"URL Protocol", L"");
        RegSetValueExW(key, L"EditFlags", 0, REG_BINARY, reinterpret_cast<const BYTE*>(tq::kSchemeEditFlags.data()),
                       static_cast<DWORD>(tq::kSchemeEditFlags.size()));
        RegCloseKey(key);
    }
    const std::wstring command = base + L"\\shell\\open\\command";
    if (RegCreateKeyExW(HKEY_CURRENT_USER, command.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        // The command in UTF-16 from the start: the path keeps every letter.
        setString(key, nullptr, L"\"" + exe + L"\" %1");
        RegCloseKey(key);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    const std::wstring folder = programFolder();
    // Held until the process ends; a second start finds it and only signals the first.
    const HANDLE one = CreateMutexW(nullptr, FALSE, instanceObjectName(folder).c_str());
    if (one && GetLastError() == ERROR_ALREADY_EXISTS) {
        signalRunningInstance(folder);
        return 0;
    }
    registerLinkScheme();
    tq::RangeTable table;
    const std::unique_ptr<tq::TcpTableProvider> provider = tq::platform::makeSystemTcpProvider();
    tq::Win32MainWindow window(instance, folder, table, *provider);
    if (!window.create()) {
        MessageBoxW(nullptr, L"The main window could not be made.", L"Thornquill", MB_ICONERROR);
        return 1;
    }
    window.reloadBlocklist();
    // --screenshots DIR: every window to PNG files, then the program ends.
    const std::wstring shots = optionValue(L"--screenshots");
    if (!shots.empty()) return window.renderScreenshots(std::filesystem::path(shots)) ? 0 : 1;
    return window.run();
}
