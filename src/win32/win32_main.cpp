// Thornquill on Windows: the main window drawn with Win32 over the same core, guard and
// window logic as the Qt program.
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>

#include "core/range_table.h"
#include "platform/system_tcp_provider.h"
#include "win32/main_window_win32.h"

namespace {

// The program folder: --program-folder DIR, else the executable's own folder (a portable
// install keeps every file beside the program).
std::wstring programFolder() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring folder;
    for (int i = 1; argv && i + 1 < argc; ++i)
        if (std::wstring(argv[i]) == L"--program-folder") folder = argv[i + 1];
    if (argv) LocalFree(argv);
    if (!folder.empty()) return folder;
    std::wstring exe(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    exe.resize(n);
    const std::size_t slash = exe.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : exe.substr(0, slash);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    tq::RangeTable table;
    const std::unique_ptr<tq::TcpTableProvider> provider = tq::platform::makeSystemTcpProvider();
    tq::Win32MainWindow window(instance, programFolder(), table, *provider);
    if (!window.create()) {
        MessageBoxW(nullptr, L"The main window could not be made.", L"Thornquill", MB_ICONERROR);
        return 1;
    }
    window.reloadBlocklist();
    return window.run();
}
