#pragma once

#include "ui/tray_icon.h"

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <map>

class QAction;
class QMenu;
class QWidget;

namespace tq {

// The tray icon's click timer on a QTimer.
class QtTrayClickTimer final : public TrayClickTimer {
public:
    explicit QtTrayClickTimer(std::function<void()> onFire);
    void start() override { timer_.start(); }
    void stop() override { timer_.stop(); }
    bool running() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

// The notification area through QSystemTrayIcon. Its activations are fed to the control
// as the mouse message numbers the Windows notification area sends, so the same click
// logic runs everywhere. The host's "system menu" is a small menu of the main window's own.
class QtTrayBackend final : public QObject, public TrayBackend {
    Q_OBJECT
public:
    explicit QtTrayBackend(QWidget* host, QObject* parent = nullptr);
    ~QtTrayBackend() override;

    // The control that receives the callbacks.
    void setControl(TrayIcon* control) { control_ = control; }
    // Icon handles the record carries, and the pictures they stand for.
    void registerIcon(std::uint32_t handle, const QIcon& icon) { icons_[handle] = icon; }

    void notifyIcon(NotifyMessage message, const NotifyIconRecord& record) override;
    void trackSysMenu(std::uint32_t window) override;

    // An entry of the program's own in the menu, above the separator before Close.
    QAction* addEntry(const QString& caption, const QString& name, std::function<void()> run);

    QSystemTrayIcon& trayIcon() { return tray_; }
    QMenu* sysMenu() const { return menu_; }

private:
    void activated(QSystemTrayIcon::ActivationReason reason);
    void feed(std::uint32_t number);

    QWidget* host_;
    TrayIcon* control_ = nullptr;
    QSystemTrayIcon tray_;
    QMenu* menu_;
    QAction* closeSeparator_ = nullptr;
    std::map<std::uint32_t, QIcon> icons_;
};

} // namespace tq
