#pragma once

// The block notice drawn with Win32: a small fixed tool window, white, with the text of
// the last block; a long text wraps and the window grows down until every line shows.

#include <windows.h>

#include <string>

namespace tq {

class Win32BlockNotice {
public:
    Win32BlockNotice(HINSTANCE instance, HFONT font) : instance_(instance), font_(font) {}
    ~Win32BlockNotice();
    Win32BlockNotice(const Win32BlockNotice&) = delete;
    Win32BlockNotice& operator=(const Win32BlockNotice&) = delete;

    // Replaces the whole text and shows the window without taking the focus.
    void showNotice(const std::wstring& text);
    HWND handle() const { return window_; }

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool create();

    HINSTANCE instance_;
    HFONT font_;
    HWND window_ = nullptr;
    HWND text_ = nullptr;
    HBRUSH white_ = nullptr;
    HBITMAP picture_ = nullptr; // 41 x 41, premultiplied alpha
    UINT dpi_ = 96;
};

} // namespace tq
