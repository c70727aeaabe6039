/*
 * Translates between Qt's tray icon and a control that works with Windows notification messages.
 * Records passed to notifyIcon set the Qt icon's picture, tip and visibility; in the other
 * direction, activated turns Qt's activations into mouse message numbers and feed passes them to
 * the control. Activations are dropped until setControl has been called, and an icon must be
 * registered before a record names its handle.
 */
#include "app/tray_qt.h"

#include <QCursor>
#include <QMenu>
#include <QWidget>

namespace tq {

QtTrayClickTimer::QtTrayClickTimer(std::function<void()> onFire) {
    // The timer is not single-shot: once started, it fires at this interval until stop is called.
    timer_.setInterval(kMenuTimerMs);
    QObject::connect(&timer_, &QTimer::timeout, std::move(onFire));
}

QtTrayBackend::QtTrayBackend(QWidget* host, QObject* parent) : QObject(parent), host_(host), menu_(new QMenu(host)) {
    menu_->setObjectName(QStringLiteral("sysMenu"));
    connect(menu_->addAction(QStringLiteral("&Restore")), &QAction::triggered, host_, [this] {
        host_->showNormal();
        host_->raise();
        host_->activateWindow();
    });
    connect(menu_->addAction(QStringLiteral("Mi&nimize")), &QAction::triggered, host_,
            [this] { host_->showMinimized(); });
    closeSeparator_ = menu_->addSeparator();
    // Close is an ordinary close request, so whatever guards closing the window applies.
    connect(menu_->addAction(QStringLiteral("&Close")), &QAction::triggered, host_, [this] { host_->close(); });
    connect(&tray_, &QSystemTrayIcon::activated, this, &QtTrayBackend::activated);
}

QtTrayBackend::~QtTrayBackend() = default;

QAction* QtTrayBackend::addEntry(const QString& caption, const QString& name, std::function<void()> run) {
    auto* action = new QAction(caption, menu_);
    action->setObjectName(name);
    // Entries keep the order in which they were added: after A and B the menu reads Restore,
    // Minimize, A, B, separator, Close.
    menu_->insertAction(closeSeparator_, action);
    connect(action, &QAction::triggered, host_, std::move(run));
    return action;
}

void QtTrayBackend::notifyIcon(NotifyMessage message, const NotifyIconRecord& record) {
    switch (message) {
    case NotifyMessage::Add:
    case NotifyMessage::Modify: {
        const auto it = icons_.find(record.hIcon);
        // An unregistered handle gives an empty picture. The tip is read up to its zero byte or
        // the end of the array, whichever comes first.
        tray_.setIcon(it != icons_.end() ? it->second : QIcon());
        tray_.setToolTip(QString::fromLocal8Bit(record.szTip, static_cast<qsizetype>(qstrnlen(record.szTip, sizeof record.szTip))));
        // Modify leaves visibility alone, so changing a hidden icon does not bring it back.
        if (message == NotifyMessage::Add) tray_.show();
        break;
    }
    case NotifyMessage::Delete:
        tray_.hide();
        break;
    }
}

void QtTrayBackend::trackSysMenu(std::uint32_t /*window*/) {
    const bool restorable = host_->isMinimized() || !host_->isVisible();
    const auto actions = menu_->actions();
    // Positions 0 and 1 are Restore and Minimize, which the constructor must therefore add first.
    // The two conditions are exact opposites, so one entry is enabled at a time.
    actions.at(0)->setEnabled(restorable);
    actions.at(1)->setEnabled(!host_->isMinimized() && host_->isVisible());
    menu_->popup(QCursor::pos());
}

void QtTrayBackend::feed(std::uint32_t number) {
    if (control_) control_->callback(number);
}

void QtTrayBackend::activated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        feed(kWmLButtonDown);
        feed(kWmLButtonUp);
        break;
    case QSystemTrayIcon::DoubleClick:
        // The desktop sends the second press as a double click; its release follows as on
        // Windows, so the click timer started by the first release is stopped again.
        feed(kWmLButtonDblClk);
        feed(kWmLButtonUp);
        break;
    case QSystemTrayIcon::Context:
        feed(kWmRButtonDown);
        feed(kWmRButtonUp);
        break;
    // Other activations, such as a middle click, send nothing.
    default:
        break;
    }
}

} // namespace tq
