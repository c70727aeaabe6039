#pragma once

// The blocklist manager drawn with Win32: the status line and the range list, a report
// list view in virtual mode (LVS_OWNERDATA) that asks the one table for the cells it
// shows, so a million rows cost nothing until they scroll into view. Closing it hides it.

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/range_table.h"
#include "core/yield_throttle.h"
#include "export/export_list.h"
#include "ui/range_edits.h"
#include "win32/control_ids.h"
#include "win32/manager_dialogs_win32.h"
#include "win32/window_support.h"

namespace tq {

class Win32ManagerWindow final : private TableListener, private CommandHost, private ExportHost,
                                 private Win32SearchList {
public:
    // `folder`: the program folder (its thornset.p2p); `reload` loads that file into the
    // table again, as the main window does at start.
    Win32ManagerWindow(HINSTANCE instance, RangeTable& table, std::wstring folder, std::function<void()> reload);
    ~Win32ManagerWindow() override;
    Win32ManagerWindow(const Win32ManagerWindow&) = delete;
    Win32ManagerWindow& operator=(const Win32ManagerWindow&) = delete;

    // Made on first use, then shown in front.
    void show();
    void hide();
    void setStatus(std::string_view text) override; // system code page bytes
    HWND handle() const { return window_; }
    // File, Import Active Thornquill Blocklist.
    void importActive() { command(win32::kManagerImportActive); }
    // Opens the dialog of an Edit entry (add range, exclude, find) and gives its window.
    HWND showDialog(int command);
    // For the message loop: keyboard navigation of the manager's dialogs.
    bool dialogMessage(MSG* msg);

private:
    template <class T> friend LRESULT CALLBACK win32::objectWindowProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    bool create();
    void layout();
    void rowsChanged();
    void updateRows();
    static constexpr UINT kUpdateRows = WM_APP + 1;

    // TableListener: the list learns every change of the rows and their order. The red
    // row is a place in the list, so it ends when the rows move.
    void afterReset() override { rowsMoved(); }
    void afterInsert() override { rowsMoved(); }
    void afterRemove() override { rowsMoved(); }
    void afterReorder() override { rowsMoved(); }
    void rowsMoved() {
        foundRow_ = -1;
        rowsChanged();
    }
    void fieldChanged(std::size_t, Column) override { rowsChanged(); }
    void visibleChanged(bool visible) override;

    // CommandHost, ExportHost
    void yield() override;
    LocalTime now() override { return systemLocalTime(); }
    bool progressDue() override { return throttle_.due(); }

    // Win32SearchList
    void clearFound() override;
    void markRow(std::size_t pos) override;
    std::size_t selectedPosition() const override;
    void foundIt() override;
    std::size_t& searchPosition() override { return searchPosition_; }
    LRESULT customDraw(NMLVCUSTOMDRAW* draw) const;

    void buildMenus();
    void ensureDialogs();
    void command(int id);
    void importFile(const std::wstring& path, int progressLines);
    void exportTo(const char* code, const wchar_t* title);
    void useList();
    int selectedRow() const;
    std::wstring askFile(bool save, const wchar_t* title);

    HINSTANCE instance_;
    RangeTable& table_;
    std::wstring folder_;
    std::function<void()> reload_;
    YieldThrottle throttle_{&YieldThrottle::steadyNow};
    std::unique_ptr<Win32RangeDialogs> dialogs_;
    HWND window_ = nullptr;
    HWND statusLine_ = nullptr;
    HWND list_ = nullptr;
    HFONT font_ = nullptr;
    UINT dpi_ = 96;
    bool updatePending_ = false;
    HACCEL accelerators_ = nullptr;
    int foundRow_ = -1;               // 0-based row drawn red, -1 when none
    std::size_t searchPosition_ = 1;  // where Find Next goes on when no row is selected
    std::wstring statusText_ = L"Status: IDLE";
    std::string cell_;   // the cell being asked for, as the table gives it
    std::wstring shown_; // the same, as the list view shows it (lives until the next ask)
};

} // namespace tq
