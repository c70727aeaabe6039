/*
 * Makes the one ManagerWindow when it is first needed and passes calls on to it; window() alone
 * creates it, so hide() before that does nothing.
 */
#include "manager/manager_handle.h"

namespace tq {

ManagerHandle::ManagerHandle(ManagerWindow::Setup setup) : setup_(std::move(setup)) {}
ManagerHandle::~ManagerHandle() = default;

ManagerWindow& ManagerHandle::window() {
    if (!window_) {
        // The window gets a copy; setup_ stays with the handle.
        window_ = std::make_unique<ManagerWindow>(setup_);
        window_->show();
    }
    return *window_;
}

void ManagerHandle::hide() {
    if (window_) window_->hide();
}

void ManagerHandle::showBlocklist() {
    ManagerWindow& f = window();
    f.show();
    f.raise();
    f.activateWindow();
}

void ManagerHandle::importActive() { window().importActive(); }

void ManagerHandle::showCurrentBlocklist() {
    showBlocklist();
    importActive();
}

} // namespace tq
