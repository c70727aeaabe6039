#pragma once

#include <memory>
#include <string_view>

#include "manager/manager_window.h"

namespace tq {

// The program's way to the manager window: made on the first use of the table, then
// shown and hidden for the rest of the run. The program (main.cpp) gives it the
// setup and connects the main window's load and menu entries to it:
//
//   MainWindow::ManagerHooks: firstUse -> tableFirstUse(), status -> setStatus(text),
//                             hide -> hide()
//   Tools "&Blocklist..."     -> showBlocklist()
//   View "&Current Blocklist" -> showBlocklist(), then importActive()
//
// The reload hook must run the window's full load (banner, load, guard pass, timer,
// settings, hiding the manager) and return whether thornset.p2p could be opened. Use
// List calls it after writing the file. The yield hook is the window's own yield to
// pending window events (guard ticks run in it); the table must outlive the handle.
class ManagerHandle {
public:
    explicit ManagerHandle(ManagerWindow::Setup setup);
    ~ManagerHandle();
    ManagerHandle(const ManagerHandle&) = delete;
    ManagerHandle& operator=(const ManagerHandle&) = delete;

    bool created() const { return window_ != nullptr; }
    // The window, made now when it does not exist yet; a new window shows itself.
    ManagerWindow& window();
    // The load's first touch of the table.
    void tableFirstUse() { window(); }
    // The status line, the load's progress line (makes the window when needed).
    void setStatus(std::string_view text) { window().setStatus(text); }
    void hide();
    // The draft and the bar of a background change (nothing while no window exists).
    bool holdsDraft() const { return window_ && window_->holdsDraft(); }
    void tableMatchesFile() {
        if (window_) window_->tableMatchesFile();
    }
    void showListWaiting() {
        if (window_) window_->showListWaiting();
    }
    // Tools "&Blocklist...".
    void showBlocklist();
    // Import Active, in the window (made when needed).
    void importActive();
    // View "&Current Blocklist": shows the window, then runs Import Active.
    void showCurrentBlocklist();

private:
    ManagerWindow::Setup setup_;
    std::unique_ptr<ManagerWindow> window_;
};

} // namespace tq
