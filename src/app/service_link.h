#pragma once

#include "core/address_set.h"
#include "ipc/protocol.h"
#include "platform/linux/unix_channel.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;

namespace tq {

class RangeTable;

// The window's side of the kernel blocking service: connects to thornquilld's
// socket, hands it the active table (merged, in a sealed memory file) after each
// load or edit once the table has been still for a moment, and passes on the
// refusals it reports. Never blocks the window for long: the first answer is
// awaited for at most a fraction of a second, everything after that arrives
// through a socket notifier. Nothing runs on a timer while what the service holds is
// what the window wants: a change of the table, an option or the allow-list starts
// the wait for the table to settle.
class ServiceLink : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        Unknown,
        WindowOnly, // no service: the window's own poll guard is the only blocking
        Kernel,     // the service holds our list in the kernel
    };

    struct Hooks {
        // What the service should enforce: the table's revision while blocking is on
        // ("Block banned IPs."), else nothing. Asked on every check.
        std::function<bool()> blockingOn;
        // Whether a load is filling the table (its half-filled state is never sent).
        std::function<bool()> loadInProgress;
        // "Allow All Connections To Destination Port 80": the kernel lets them through too.
        std::function<bool()> allowHttp;
        // Whether the list stays in force after the window quits (else it is withdrawn).
        std::function<bool()> keepAfterQuit;
        // "Connection Log": the kernel reports the connections it lets through as well.
        std::function<bool()> logConnections;
    };

    ServiceLink(RangeTable& table, QString socketPath, Hooks hooks, QObject* parent = nullptr);
    ~ServiceLink() override;

    // Tries to connect now; true when the service answered.
    bool connectNow();
    bool connected() const { return static_cast<bool>(fd_); }
    Mode mode() const { return mode_; }
    // The status-box line of the mode now (empty before the first).
    const QString& modeText() const { return modeText_; }
    const ipc::Status& status() const { return status_; }
    // The allow-list the kernel must let through as well (read at every check; nullptr: none).
    void setAllowList(const AddressSet* allowed) {
        allowed_ = allowed;
        noteChange();
    }
    // The table whose ranges go to the kernel instead of the window's, while the window's
    // holds the manager's draft (a newer list waits); nullptr: the window's again.
    void setListSource(RangeTable* table);
    // What the service should hold may have changed (an option the hooks read): checked
    // once it has stayed put for kSettleMs.
    void noteChange();
    // Whether the settle wait runs (nothing else in the link runs on a timer while connected).
    bool settling() const { return settle_.isActive(); }
    // Whether the kernel reports what the window's pass would see besides refusals (the
    // connections it lets through, the port-80 exceptions it makes), so the window needs
    // no safety pass of its own. The nftables backend reports refusals only.
    bool kernelReportsLetThrough() const { return mode_ == Mode::Kernel && status_.backend != "nft"; }

    // The socket the window looks for: $THORNQUILL_SOCKET, else /run/thornquill/socket.
    static QString defaultSocketPath();

    // How long the table must stay unchanged before it is sent, and how often a
    // missing service is looked for again.
    static constexpr int kSettleMs = 500;
    static constexpr int kRetryMs = 5000;

    // Sends the table now when it differs from what the service holds (tests, and the
    // end of a load).
    void sendIfChanged();

Q_SIGNALS:
    // The blocking arrangement changed; text is the status-box line that says so.
    void modeChanged(tq::ServiceLink::Mode mode, const QString& text);
    // One refusal the kernel made.
    void blocked(const tq::ipc::BlockEvent& event);

private:
    void readAvailable();
    void handle(const ipc::Message& m);
    void lost(const QString& why);
    void check();
    bool send(const ipc::Message& m, int passFd = -1);
    void updateMode();
    void setMode(Mode m, const QString& text);

    // Any change of the window's table starts the settle wait.
    class TableWatch;

    // What the service should hold, as last seen on a check.
    struct Wanted {
        const RangeTable* from = nullptr;
        std::uint64_t content = 0;
        bool on = true;
        bool allowHttp = false;
        bool keep = false;
        bool log = false;
        std::vector<Span> allowed;
        bool operator==(const Wanted&) const = default;
    };
    Wanted wanted() const;
    RangeTable& source() const { return source_ ? *source_ : table_; }

    RangeTable& table_;
    RangeTable* source_ = nullptr; // a newer list while the table holds the manager's draft
    QString path_;
    Hooks hooks_;
    platform::UniqueFd fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer settle_;
    QTimer retry_;
    ipc::Status status_;
    bool haveStatus_ = false;
    Mode mode_ = Mode::Unknown;
    QString modeText_;
    const AddressSet* allowed_ = nullptr;
    std::optional<Wanted> seen_; // at the last check
    std::optional<Wanted> sent_; // last handed over
    std::uint64_t revision_ = 0; // of the last list handed over
    std::uint64_t inForce_ = 0;  // the revision the service confirmed
    bool awaitingResult_ = false;
    QString refusal_;            // why the service refused our last list
    QString lostWhy_;            // why there is no link, in words
    std::vector<std::uint8_t> received_;
    std::unique_ptr<TableWatch> tableWatch_;
};

} // namespace tq
