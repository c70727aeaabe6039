#pragma once

// Notes through the freedesktop notification service (org.freedesktop.Notifications) on a
// D-Bus connection. Every call is asynchronous, so a slow or absent server never holds up
// the window; a note no server takes goes to the caller's fallback.

#include <cstdint>
#include <map>

#include <QDBusConnection>
#include <QObject>

#include "app/desktop_notes.h"

namespace tq {

class NotificationSignals;

class DBusNoteChannel final : public QObject, public NoteChannel {
public:
    explicit DBusNoteChannel(QDBusConnection bus, QObject* parent = nullptr);

    void show(const QString& title, const QString& body, std::uint32_t allowAddress,
              std::function<void()> unavailable) override;
    void setAllowSink(AllowSink sink) override { allow_ = std::move(sink); }

    // The action key of "Allow for 1 hour".
    static constexpr const char* kAllowHourAction = "allow-hour";

private:
    void listen();
    void notify(const QString& title, const QString& body, std::uint32_t allowAddress, const QStringList& capabilities,
                std::function<void()> unavailable);
    void actionInvoked(uint id, const QString& actionKey);

    QDBusConnection bus_;
    NotificationSignals* signals_ = nullptr; // made with the first note
    std::map<uint, std::uint32_t> shown_;     // a note with the action, by its id: the address it allows
    AllowSink allow_;
};

} // namespace tq
