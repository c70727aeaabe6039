/*
 * Keeps the list held by the kernel blocking service in step with the window's table, and words
 * for the user where blocking happens. connectNow opens the socket, says Hello and waits for a
 * first Status; from then on a notifier drives readAvailable, which decodes records for handle. In
 * the other direction noteChange starts settle_, check waits until two looks agree, and
 * sendIfChanged ships the list and holds back the next one until a ListResult arrives. lost drops
 * the link and leaves retry_ to call connectNow again. updateMode turns the shared state into the
 * mode line.
 */
#include "app/service_link.h"

#include "core/policy.h"
#include "core/range_table.h"

#include <QSocketNotifier>

#include <cerrno>
#include <poll.h>

namespace tq {
namespace {

// In milliseconds; connectNow blocks the window thread for up to this long while it polls for the
// first answer.
constexpr int kFirstAnswerMs = 300;

QString text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

} // namespace

// Every kind of change ends in the same call, because check later compares whole snapshots and
// does not need to know which row or column changed.
class ServiceLink::TableWatch final : public TableListener {
public:
    explicit TableWatch(ServiceLink& link) : link_(link) {}
    void afterReset() override { link_.noteChange(); }
    void afterInsert() override { link_.noteChange(); }
    void afterRemove() override { link_.noteChange(); }
    void fieldChanged(std::size_t, Column) override { link_.noteChange(); }

private:
    ServiceLink& link_;
};

// Neither connects nor starts a timer: the link stays idle until connectNow is called. The table
// must outlive this object, whose destructor still unregisters the watch from it.
ServiceLink::ServiceLink(RangeTable& table, QString socketPath, Hooks hooks, QObject* parent)
    : QObject(parent), table_(table), path_(std::move(socketPath)), hooks_(std::move(hooks)),
      tableWatch_(std::make_unique<TableWatch>(*this)) {
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, &ServiceLink::check);
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, [this] {
        // A failed attempt leaves the timer running for the next one. If a direct call has
        // connected meanwhile, connectNow returns true at once and the timer stops here.
        if (connectNow()) retry_.stop();
    });
    table_.addListener(tableWatch_.get());
}

ServiceLink::~ServiceLink() { table_.removeListener(tableWatch_.get()); }

void ServiceLink::setListSource(RangeTable* table) {
    source_ = table;
    // The watch is registered with the constructor's table only, so a change of source has to be
    // reported by hand.
    noteChange();
}

void ServiceLink::noteChange() {
    // A running timer is not restarted, so a steady stream of edits cannot put off check. Changes
    // made without a link need no note, since a new connection starts the timer itself.
    if (fd_ && !settle_.isActive()) settle_.start();
}

QString ServiceLink::defaultSocketPath() {
    const QByteArray env = qgetenv("THORNQUILL_SOCKET");
    return env.isEmpty() ? QStringLiteral("/run/thornquill/socket") : QString::fromLocal8Bit(env);
}

// Returns true only with a Status received and the block subscription sent. Each failure leaves
// retry_ running.
bool ServiceLink::connectNow() {
    if (fd_) return true;
    std::string error;
    platform::UniqueFd fd = platform::connectUnix(path_.toStdString(), false, error);
    if (!fd) {
        const int err = errno;
        lostWhy_ = err == EACCES || err == EPERM
                       ? QStringLiteral("this user may not reach the kernel blocking service's socket (") + path_ +
                             QStringLiteral(").")
                   : err == ECONNREFUSED
                       ? QStringLiteral("the kernel blocking service (thornquilld) does not answer on ") + path_ +
                             QStringLiteral(".")
                       : QStringLiteral("the kernel blocking service (thornquilld) is not running.");
        updateMode();
        if (!retry_.isActive()) retry_.start();
        return false;
    }
    fd_ = std::move(fd);
    // Nothing learned on an earlier connection holds for this one. Clearing sent_ makes the list
    // go out again even if the table is unchanged; revision_ is kept, so list numbers go on rising
    // across connections.
    haveStatus_ = false;
    refusal_.clear();
    awaitingResult_ = false;
    sent_.reset();
    seen_.reset();
    inForce_ = 0;
    lostWhy_ = QStringLiteral("the kernel blocking service (thornquilld) did not answer.");
    // The first answer is awaited here, briefly, so the window knows at once whether
    // the kernel blocks for it.
    if (!send(ipc::Hello{"thornquill window"})) {
        lost({});
        return false;
    }
    pollfd p{fd_.get(), POLLIN, 0};
    // Zero means the time ran out and a negative value that poll failed; both count as no answer.
    if (::poll(&p, 1, kFirstAnswerMs) <= 0) {
        lost({});
        return false;
    }
    // No notifier exists yet, so the first records are fetched by hand. This may call lost and
    // close fd_, hence the test of both conditions below.
    readAvailable();
    if (!fd_ || !haveStatus_) {
        lost({});
        return false;
    }
    if (!send(ipc::Subscribe{ipc::kSubscribeBlocks})) {
        lost({});
        return false;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readAvailable(); });
    // Started without any table change, because the service has yet to receive a list on this
    // connection.
    settle_.start();
    updateMode();
    return true;
}

// False means the message could not be encoded or sent; the callers here answer that with lost. It
// runs on the calling thread and can hold it up: 50 attempts with a 10 ms wait each make about
// half a second.
bool ServiceLink::send(const ipc::Message& m, int passFd) {
    std::vector<std::uint8_t> bytes;
    if (!fd_ || !ipc::encode(m, bytes)) return false;
    // Frames are small and rare; a full socket buffer means the service is stuck.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const platform::IoStatus st = platform::sendRecord(fd_.get(), bytes, passFd);
        if (st == platform::IoStatus::Ok) return true;
        if (st != platform::IoStatus::WouldBlock) return false;
        pollfd p{fd_.get(), POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    return false;
}

void ServiceLink::readAvailable() {
    std::vector<std::uint8_t>& bytes = received_; // keeps its room from one record to the next
    // Reads until the socket is drained. handle may call lost, which closes fd_, so the condition
    // is tested anew after each record.
    while (fd_) {
        std::vector<platform::UniqueFd> fds; // the service never sends any; dropped if it does
        const platform::IoStatus st = platform::receiveRecord(fd_.get(), ipc::kMaxFrame, bytes, fds);
        if (st == platform::IoStatus::WouldBlock) return;
        if (st != platform::IoStatus::Ok) {
            lost(QStringLiteral("closed"));
            return;
        }
        const ipc::DecodeResult r = ipc::decode(bytes);
        // A record must hold exactly one message; bytes left over after decoding are treated like
        // an unreadable message.
        if (r.status != ipc::DecodeStatus::Ok || r.consumed != bytes.size()) {
            lost(r.error == "unsupported protocol version"
                     ? QStringLiteral("the kernel blocking service speaks another protocol version (update both).")
                     : QStringLiteral("the kernel blocking service sent a message this window cannot read."));
            return;
        }
        handle(r.message);
    }
}

void ServiceLink::handle(const ipc::Message& m) {
    if (const auto* s = std::get_if<ipc::Status>(&m)) {
        status_ = *s;
        haveStatus_ = true;
        // No window's list is in force (the one that replaced ours has gone): ours again, at
        // the next check.
        if (s->slot != ipc::Slot::Session && sent_ && !awaitingResult_) sent_.reset();
        updateMode();
        noteChange();
    } else if (const auto* r = std::get_if<ipc::ListResult>(&m)) {
        awaitingResult_ = false;
        if (r->ok) {
            inForce_ = r->revision;
            refusal_.clear();
        } else {
            // sent_ stays set after a refusal, so the same list is not offered again until the
            // wanted state changes or a status clears sent_.
            refusal_ = text(r->error);
        }
        updateMode();
        if (r->ok && r->revision != revision_) check(); // the table moved on meanwhile
        noteChange(); // what changed while the list was on its way goes next
    } else if (const auto* e = std::get_if<ipc::BlockEvent>(&m)) {
        Q_EMIT blocked(*e);
    } else if (std::holds_alternative<ipc::Error>(m)) {
        const std::string& why = std::get<ipc::Error>(m).text;
        lost(why == "unsupported protocol version"
                 ? QStringLiteral("the kernel blocking service speaks another protocol version (update both).")
                 : QStringLiteral("the kernel blocking service closed the link (") + text(why) + QStringLiteral(")."));
    }
}

// An empty reason selects the general wording. May be called again when the link is already down:
// the notifier is skipped and the rest merely repeats.
void ServiceLink::lost(const QString& why) {
    lostWhy_ = why.isEmpty() ? QStringLiteral("the link to the kernel blocking service was lost.") : why;
    if (notifier_) {
        // We may be inside its signal: let it go once the event loop has left it.
        notifier_->setEnabled(false);
        // deleteLater takes over ownership from the unique_ptr. Disabling comes first, so the
        // notifier no longer watches the descriptor when it is closed below.
        notifier_.release()->deleteLater();
    }
    fd_.reset();
    settle_.stop();
    haveStatus_ = false;
    awaitingResult_ = false;
    updateMode();
    if (!retry_.isActive()) retry_.start();
}

// A snapshot of everything that shapes the list to send. A missing hook counts as blocking on, and
// as off for the other three switches.
ServiceLink::Wanted ServiceLink::wanted() const {
    Wanted w;
    // The table's address goes along with its revision, since two tables may carry the same
    // number.
    w.from = &source();
    w.content = source().contentRevision();
    w.on = !hooks_.blockingOn || hooks_.blockingOn();
    w.allowHttp = hooks_.allowHttp && hooks_.allowHttp();
    w.keep = hooks_.keepAfterQuit && hooks_.keepAfterQuit();
    w.log = hooks_.logConnections && hooks_.logConnections();
    if (allowed_) w.allowed = allowed_->spans();
    return w;
}

void ServiceLink::check() {
    if (!fd_ || !haveStatus_ || !status_.mayChangeList) {
        settle_.stop(); // started again by the next connection or status
        return;
    }
    // Returns with settle_ still running, so the load's end is noticed without a signal.
    if (hooks_.loadInProgress && hooks_.loadInProgress()) return; // looked at again until it ends
    Wanted w = wanted();
    // After a new connection seen_ is empty: the first tick stores the snapshot and the second, if
    // equal, sends it. An edit between the two ticks makes them differ and costs one more
    // interval.
    if (w != seen_) {
        seen_ = std::move(w); // wait until it stays put for one interval
        return;
    }
    // Settled: nothing runs until the next change (the result's arrival looks once more).
    settle_.stop();
    // Returning with a result still due loses nothing: handle calls noteChange when it arrives,
    // which starts the timer again.
    if (w == sent_ || awaitingResult_) return;
    sendIfChanged();
}

void ServiceLink::sendIfChanged() {
    if (!fd_ || !haveStatus_ || !status_.mayChangeList || awaitingResult_) return;
    if (hooks_.loadInProgress && hooks_.loadInProgress()) return;
    Wanted w = wanted();
    if (w == sent_) return;
    // Stands in when no allowed set was given, so makePolicy gets a valid pointer either way.
    const AddressSet none;
    const Policy policy = makePolicy(source(), allowed_ ? allowed_ : &none, w.allowHttp, w.on);
    // Each piece's name goes with it, so a refusal names the range of the list that made
    // it, whatever the table holds by the time it arrives.
    std::vector<std::string_view> names;
    names.reserve(policy.pieces.size());
    // These are views, not copies, so they are encoded below before anything else can touch the
    // table. p.row leads from a merged piece back to a row of the source.
    for (const MergedRange& p : policy.pieces) names.push_back(source().text(p.row, Column::Name));
    std::vector<std::uint8_t> nameBytes;
    ipc::encodeNames(names, nameBytes);
    std::string error;
    platform::UniqueFd file = platform::makeListFile(policy.pieces, error, nameBytes);
    if (!file) return; // tried again at the next check
    const std::uint8_t flags = static_cast<std::uint8_t>((w.on ? ipc::kListBlockingOn : 0) |
                                                         (w.allowHttp ? ipc::kListAllowHttp : 0) |
                                                         (w.keep ? ipc::kListKeep : 0) |
                                                         (w.log ? ipc::kListReportAllowed : 0));
    // The message carries only the number, counts and flags; the ranges and names travel in the
    // file whose descriptor is passed with it.
    const ipc::SetList message{revision_ + 1, static_cast<std::uint32_t>(policy.pieces.size()), flags,
                               static_cast<std::uint32_t>(nameBytes.size())};
    if (nameBytes.size() > ipc::kMaxNamesBytes || !send(message, file.get())) {
        lost(QStringLiteral("the link to the kernel blocking service broke while sending the list."));
        return;
    }
    // Number and snapshot advance only after the record has gone out. Setting seen_ too lets the
    // next check settle on its first tick if nothing has changed.
    ++revision_;
    seen_ = w;
    sent_ = std::move(w);
    awaitingResult_ = true;
}

// The tests run from the most basic obstacle to the working case and the first match decides. A
// refused list, for example, is reported before the question of whose list the kernel holds.
void ServiceLink::updateMode() {
    const QString head = QStringLiteral("Blocking runs in the window only: ");
    if (!fd_) {
        setMode(Mode::WindowOnly, head + lostWhy_);
        return;
    }
    // Until the first status arrives the previous line stays.
    if (!haveStatus_) return;
    if (status_.backend == "none") {
        QStringList why;
        for (const std::string& w : status_.whyNot) why << text(w);
        setMode(Mode::WindowOnly, head + QStringLiteral("the kernel blocking service found no kernel facility (") +
                                      why.join(QStringLiteral("; ")) + QStringLiteral(")."));
        return;
    }
    if (!status_.mayChangeList) {
        QString line = head + QStringLiteral("only root and members of the thornquill group may give the kernel "
                                             "blocking service a list.");
        // A machine's own list (a server, a gateway) is shown for what it is, not offered for change.
        if (status_.slot != ipc::Slot::None && status_.blockingOn) {
            line += QStringLiteral(" The kernel enforces the ") +
                    (status_.slot == ipc::Slot::System ? QStringLiteral("system list")
                                                       : QStringLiteral("list of another Thornquill window")) +
                    QStringLiteral(" (") + QString::number(status_.pieces) + QStringLiteral(" ranges, set by user ") +
                    QString::number(status_.ownerUid) + QStringLiteral(") besides; this window cannot change it.");
        }
        setMode(Mode::WindowOnly, line);
        return;
    }
    if (!refusal_.isEmpty()) {
        setMode(Mode::WindowOnly,
                head + QStringLiteral("the kernel blocking service refused the list (") + refusal_ + QStringLiteral(")."));
        return;
    }
    // No list has been accepted on this connection yet, so there is nothing to claim and the mode
    // is left alone.
    if (inForce_ == 0) return;
    if (!status_.yours) {
        // Another window's list, or the system list, replaced ours in the kernel.
        const QString who = status_.slot == ipc::Slot::Session
                                ? QStringLiteral("another Thornquill window (user ") +
                                      QString::number(status_.ownerUid) + QStringLiteral(", process ") +
                                      QString::number(status_.ownerPid) + QStringLiteral(")")
                                : QStringLiteral("the system list (user ") + QString::number(status_.ownerUid) +
                                      QStringLiteral(")");
        setMode(Mode::WindowOnly, head + QStringLiteral("the kernel holds the list of ") + who +
                                      QStringLiteral(", not this window's."));
        return;
    }
    if (!status_.blockingOn) {
        // Still Mode::Kernel: the service is in charge here, and blocking is off by choice rather
        // than for lack of a facility.
        setMode(Mode::Kernel, QStringLiteral("Blocking is off: the kernel blocking service (") +
                                  text(status_.backend) + QStringLiteral(") holds no list for this window."));
        return;
    }
    QString line = QStringLiteral("Blocking in the kernel (") + text(status_.backend) +
                   QStringLiteral("): connections to listed addresses are refused before they start.");
    // The fallback is said, not hidden: what the better facility lacked.
    for (const std::string& why : status_.whyNot) {
        // The prefix "bpf: " is five characters long, so substr(5) leaves the bare reason: "bpf:
        // not permitted" becomes "not permitted".
        if (status_.backend != "bpf" && why.starts_with("bpf: "))
            line += QStringLiteral(" (eBPF is not used: ") + text(why.substr(5)) + QStringLiteral(")");
    }
    setMode(Mode::Kernel, line);
}

void ServiceLink::setMode(Mode m, const QString& line) {
    // Repeated statuses often produce the same line; listeners hear only of a real change in mode
    // or wording.
    if (m == mode_ && line == modeText_) return;
    mode_ = m;
    modeText_ = line;
    Q_EMIT modeChanged(m, line);
}

} // namespace tq
