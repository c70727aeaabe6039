#pragma once

// Desktop notifications of new blocks: BlockNotes decides on the window thread which
// refusals deserve one; they go to the desktop's notification server, or to the tray
// icon's balloon where no server takes them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <QObject>
#include <QString>
#include <QTimer>

#include "app/allow_menu.h"
#include "ui/block_notes.h"

namespace tq {

// Where a note goes on this desktop.
class NoteChannel {
public:
    virtual ~NoteChannel() = default;
    // Shows the note, whose "Allow for 1 hour" allows allowAddress; calls unavailable()
    // later, on the window thread, when no notification server took it.
    virtual void show(const QString& title, const QString& body, std::uint32_t allowAddress,
                      std::function<void()> unavailable) = 0;
    // What the note's "Allow for 1 hour" does.
    virtual void setAllowSink(AllowSink sink) = 0;
};

// The session's notification server (Linux: org.freedesktop.Notifications on the session
// bus); none where the system has no such service (the balloon alone).
std::unique_ptr<NoteChannel> makeDesktopNoteChannel();

class DesktopNotes final : public QObject {
public:
    struct Setup {
        std::function<bool()> enabled;       // the option "Desktop notifications for new blocks"
        std::function<std::int64_t()> nowMs; // a steady clock
        std::function<void(const QString& title, const QString& body)> balloon; // the tray icon's message
        std::unique_ptr<NoteChannel> channel; // none: the balloon alone
        BlockNoteRules rules{};
    };
    explicit DesktopNotes(Setup setup, QObject* parent = nullptr);

    // A refusal seen on the window thread; cheap when the range and process are known.
    void refusal(std::uint32_t address, std::string_view rangeName, std::string_view process);

    // What "Allow for 1 hour" in a note does: the allow-list's own sink. Until one is
    // set, notes are shown without the action's effect.
    void setAllowSink(AllowSink sink);

    // The blocks held back by the rate limit go out when this fires.
    const QTimer& dueTimer() const { return due_; }
    void sendDue();

private:
    void show(const BlockNote& note);
    void armDueTimer();

    Setup setup_;
    BlockNotes notes_;
    QTimer due_;
};

} // namespace tq
