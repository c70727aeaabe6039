#pragma once

// The manager's range dialogs drawn with Win32: "Add New Range" (name and the two
// addresses; a wrong entry turns the button's caption into a warning) and "Exclude An
// IP". Fixed tool windows made on first use; closing only hides them.

#include <windows.h>

#include <functional>
#include <string>

#include "win32/window_support.h"

namespace tq {

class RangeTable;

class Win32RangeDialogs {
public:
    // `status` shows a text in the manager's status line.
    Win32RangeDialogs(HINSTANCE instance, HFONT font, RangeTable& table, std::function<void(std::string_view)> status);
    ~Win32RangeDialogs();
    Win32RangeDialogs(const Win32RangeDialogs&) = delete;
    Win32RangeDialogs& operator=(const Win32RangeDialogs&) = delete;

    void showAddRange();
    void showExclude();
    bool dialogMessage(MSG* msg);
    HWND addRangeWindow() const { return addRange_; }
    HWND excludeWindow() const { return exclude_; }

private:
    template <class T> friend LRESULT CALLBACK win32::toolWindowProc(HWND, UINT, WPARAM, LPARAM);
    HWND make(const wchar_t* cls, const wchar_t* caption, double width, double height);
    void control(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, double left, double top,
                 double width, double height);
    void command(HWND window, int id);
    std::string boxText(HWND window, int id) const;

    HINSTANCE instance_;
    HFONT font_;
    RangeTable& table_;
    std::function<void(std::string_view)> status_;
    UINT dpi_ = 96;
    HWND addRange_ = nullptr;
    HWND exclude_ = nullptr;
};

} // namespace tq
