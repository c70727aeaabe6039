#pragma once

#include <memory>
#include <string_view>

#include "manager/form7.h"

namespace tq {

// The app's way to the manager window: made on the first use of the table, then
// shown and hidden for the rest of the run.
//
// Wiring in the app (frmMain and its ReloadHost):
//
//   ManagerHandle manager({&table, programFolder, windowIcon(),
//                          [this] { return RELOADED().opened; }, [this] { yield(); }});
//   ReloadHost::tableFirstUse()           -> manager.tableFirstUse();
//   ReloadHost::setManagerStatus(text)    -> manager.setStatus(text);
//   ReloadHost::hideManager()             -> manager.hide();
//   Tools "&Blocklist..."                 -> manager.showBlocklist();
//   View "&Current Blocklist"             -> manager.showCurrentBlocklist();
//
// The reload hook must run the full RELOADED of the app (banner, load, guard pass,
// timer, settings, hiding the manager) and return whether thornset.p2p could be
// opened. Use List calls it after writing the file. The yield hook is the app's own
// yield to pending window events (guard ticks run in it); the table must outlive
// the handle.
class ManagerHandle {
public:
    explicit ManagerHandle(Form7::Setup setup);
    ~ManagerHandle();
    ManagerHandle(const ManagerHandle&) = delete;
    ManagerHandle& operator=(const ManagerHandle&) = delete;

    bool created() const { return form_ != nullptr; }
    // The window, made now when it does not exist yet; a new window shows itself.
    Form7& form();
    // The load's first touch of the table.
    void tableFirstUse() { form(); }
    // Label1, the load's progress line (makes the window when needed).
    void setStatus(std::string_view text) { form().setStatus(text); }
    void hide();
    // Tools "&Blocklist...".
    void showBlocklist();
    // View "&Current Blocklist": shows the window, then runs Import Active.
    void showCurrentBlocklist();

private:
    Form7::Setup setup_;
    std::unique_ptr<Form7> form_;
};

} // namespace tq
