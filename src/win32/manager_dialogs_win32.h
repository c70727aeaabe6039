#pragma once

// The manager's dialogs drawn with Win32: "Add New Range" (name and the two addresses; a
// wrong entry turns the button's caption into a warning), "Exclude An IP" and the search,
// "Blocklist Search". Fixed tool windows made on first use; closing only hides them.

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>

#include "win32/window_support.h"

namespace tq {

class RangeTable;

// The manager's list as the search dialog uses it.
class Win32SearchList {
public:
    virtual ~Win32SearchList() = default;
    virtual void clearFound() = 0;
    virtual void markRow(std::size_t pos) = 0;          // select, colour red, scroll into view
    virtual std::size_t selectedPosition() const = 0;  // 1-based, 0 when none
    virtual void foundIt() = 0;                         // the "Found It" box
    virtual std::size_t& searchPosition() = 0;          // kept by the manager, outlives the dialog
};

class Win32RangeDialogs {
public:
    // `status` shows a text in the manager's status line.
    Win32RangeDialogs(HINSTANCE instance, HFONT font, RangeTable& table, std::function<void(std::string_view)> status,
                      Win32SearchList& searchList);
    ~Win32RangeDialogs();
    Win32RangeDialogs(const Win32RangeDialogs&) = delete;
    Win32RangeDialogs& operator=(const Win32RangeDialogs&) = delete;

    void showAddRange();
    void showExclude();
    void showSearch();
    bool dialogMessage(MSG* msg);
    HWND addRangeWindow() const { return addRange_; }
    HWND excludeWindow() const { return exclude_; }
    HWND searchWindow() const { return search_; }

private:
    template <class T> friend LRESULT CALLBACK win32::toolWindowProc(HWND, UINT, WPARAM, LPARAM);
    HWND make(const wchar_t* cls, const wchar_t* caption, double width, double height);
    void control(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, double left, double top,
                 double width, double height);
    void command(HWND window, int id);
    std::string boxText(HWND window, int id) const;
    void search(bool fromTheTop);

    HINSTANCE instance_;
    HFONT font_;
    RangeTable& table_;
    std::function<void(std::string_view)> status_;
    Win32SearchList& searchList_;
    UINT dpi_ = 96;
    HWND addRange_ = nullptr;
    HWND exclude_ = nullptr;
    HWND search_ = nullptr;
};

} // namespace tq
