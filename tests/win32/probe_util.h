#pragma once

// What the probes that drive the Windows program from outside share.

#include <windows.h>

#include "win32/control_ids.h"

namespace tqprobe {

// The program's main window, waited for up to a minute; nullptr when it never came.
inline HWND waitForMainWindow() {
    for (int i = 0; i < 600; ++i) {
        if (const HWND main = FindWindowW(tq::win32::kMainWindowClass, tq::win32::kMainWindowCaption)) return main;
        Sleep(100);
    }
    return nullptr;
}

} // namespace tqprobe
