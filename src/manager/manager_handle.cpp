#include "manager/manager_handle.h"

namespace tq {

ManagerHandle::ManagerHandle(Form7::Setup setup) : setup_(std::move(setup)) {}
ManagerHandle::~ManagerHandle() = default;

Form7& ManagerHandle::form() {
    if (!form_) {
        form_ = std::make_unique<Form7>(setup_);
        form_->show();
    }
    return *form_;
}

void ManagerHandle::hide() {
    if (form_) form_->hide();
}

void ManagerHandle::showBlocklist() {
    Form7& f = form();
    f.show();
    f.raise();
    f.activateWindow();
}

void ManagerHandle::showCurrentBlocklist() {
    showBlocklist();
    form_->importActive();
}

} // namespace tq
