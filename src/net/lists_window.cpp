/*
 * Runs list updates and rebuilds and shows them in two dialogs, one for the subscribed lists and
 * one for the allow-list. Both dialogs work through a ListsController, whose setup supplies the
 * program folder, the file writer and the callbacks. An edit is written to disk first, then the
 * controller updates or rebuilds from that folder and passes the result to the status, tray and
 * reload callbacks. The files are the shared state: the lists dialog rereads them after each
 * change instead of patching its own copy. Updates wait in nested event loops, so clicks and timer
 * ticks can arrive while one is running.
 */
#include "net/lists_window.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tq::net {

namespace {

// Goes through Qt's 8-bit file name encoding, because the writer and the range reader take
// std::filesystem paths while the dialogs build theirs as QString.
std::filesystem::path toPath(const QString& s) { return std::filesystem::path(QFile::encodeName(s).toStdString()); }

// Joins only the parts that apply. With three lists, one failed and one held, it says "2 of 3
// lists checked", then one failed, then one held back: a held list was still reached, so it counts
// as checked.
QString runSummary(const ListUpdateRun& run) {
    if (run.alreadyRunning) return QStringLiteral("An update is running already.");
    QStringList parts;
    int failed = 0, held = 0;
    for (const ListOutcome& o : run.lists) {
        if (o.kind == ListOutcomeKind::Failed) ++failed;
        if (o.kind == ListOutcomeKind::Held) ++held;
    }
    // A run without outcomes, such as a plain rebuild, skips this part instead of saying "0 of 0".
    // `failed` counts entries of the same vector, so the unsigned subtraction cannot wrap.
    if (!run.lists.empty())
        parts << QStringLiteral("%1 of %2 lists checked").arg(run.lists.size() - std::size_t(failed)).arg(run.lists.size());
    if (failed > 0) parts << QStringLiteral("%1 failed (last good copy kept)").arg(failed);
    if (held > 0) parts << QStringLiteral("%1 held back (last good copy kept; Accept Held puts it in force)").arg(held);
    if (run.built) parts << QStringLiteral("active list: %1 ranges").arg(run.build.ranges);
    if (!run.error.isEmpty()) parts << run.error;
    return parts.isEmpty() ? QStringLiteral("Nothing to do.") : parts.join(QStringLiteral("; ")) + u'.';
}

} // namespace

// --- controller -------------------------------------------------------------------------

ListsController::ListsController(ListsSetup setup) : setup_(std::move(setup)) {}

// The settings shared by each run the controller starts. `scheduled` and `alwaysBuild` keep their
// false defaults, so a run fetches every enabled list unless scheduledTick sets the flag. The
// clock lambdas read the time when they are called, not when the options are made.
ListUpdateOptions ListsController::options() const {
    ListUpdateOptions o;
    o.write = setup_.write;
    o.nowText = [] { return QDateTime::currentDateTime().toString(QStringLiteral("MM-dd-yyyy HH:mm:ss")); };
    o.nowEpoch = [] { return QDateTime::currentSecsSinceEpoch(); };
    return o;
}

bool ListsController::inUse() const { return listsInUse(setup_.programFolder); }

// Gives an empty string when no enabled list is in trouble. Two failing lists and one held give
// "Lists: 2 failing, 1 held back (a, b, c)", with the names in the order of `health` and not
// grouped by state.
QString listsTrayNote(const std::vector<ListHealth>& health) {
    int failing = 0, held = 0;
    QStringList names;
    for (const ListHealth& h : health) {
        // A list that is switched off may still carry an old error; it must not keep the note up.
        if (!h.list.enabled) continue;
        if (h.state == ListHealthState::Failed) ++failing;
        else if (h.state == ListHealthState::Held) ++held;
        else continue;
        names << QString::fromStdString(h.list.name);
    }
    if (names.isEmpty()) return {};
    QStringList parts;
    if (failing > 0) parts << QStringLiteral("%1 failing").arg(failing);
    if (held > 0) parts << QStringLiteral("%1 held back").arg(held);
    return QStringLiteral("Lists: %1 (%2)").arg(parts.join(QStringLiteral(", ")), names.join(QStringLiteral(", ")));
}

// Read from the folder at each call, so a caller that wants the state before an update must ask
// before starting it.
std::vector<ListHealth> ListsController::health() const {
    return readListHealth(std::filesystem::path(QFile::encodeName(setup_.programFolder).toStdString()));
}

// The common end of every run: messages, tray note, allow-list, then reload. `before` is the
// health taken ahead of the run; when it is null, each failed or held list is reported, as there
// is nothing to compare with.
void ListsController::finish(const ListUpdateRun& run, AfterBuild after, const std::vector<ListHealth>* before) {
    if (setup_.status) {
        for (const ListOutcome& o : run.lists) {
            if (o.kind != ListOutcomeKind::Failed && o.kind != ListOutcomeKind::Held) continue;
            // Said when the list comes into this state, not again at each retry.
            const ListHealthState now = o.kind == ListOutcomeKind::Held ? ListHealthState::Held : ListHealthState::Failed;
            // Compares the state, not just the presence of trouble: a list that was held and now
            // fails is reported, while one that failed before and fails again stays quiet. A list
            // with no entry in `before` counts as new trouble.
            bool already = false;
            if (before)
                for (const ListHealth& h : *before)
                    if (h.list.url == o.list.url) already = h.state == now;
            if (already) continue;
            // A held list's reason says "held back" itself.
            setup_.status(QStringLiteral("List update%1: %2: %3")
                              .arg(o.kind == ListOutcomeKind::Held ? QString() : QStringLiteral(" failed"),
                                   QString::fromStdString(o.list.name), o.error));
        }
        if (!run.error.isEmpty()) setup_.status(QStringLiteral("List update: %1").arg(run.error));
    }
    // health() is read again here, after the run, so the note shows the new state. A run with no
    // outcomes leaves the note as it was.
    if (setup_.trayNote && !run.lists.empty()) setup_.trayNote(listsTrayNote(health()));
    // A build may have moved ranges into allow.p2p (ranges the user took out).
    if (run.built || !run.build.error.empty()) {
        // Comes before the return below because it must also happen when the build ended with an
        // error and wrote no active list.
        if (setup_.allowChanged) setup_.allowChanged();
    }
    // From here on the active list is known to be new. Refresh is used only when asked for and
    // when its callback is set; otherwise the full reload stands in, so a new list is not left
    // unloaded for want of a refresh callback.
    if (!run.built) return;
    // Background work leaves the status box, the settings and the manager alone.
    if (after == AfterBuild::Refresh && setup_.refresh) setup_.refresh();
    else if (setup_.reload) setup_.reload();
}

// Does not return until the update is over, though events are handled meanwhile. Without `onlyUrl`
// it covers all enabled lists.
ListUpdateRun ListsController::updateNow(const std::optional<std::string>& onlyUrl) {
    // Must be taken before updateLists, which changes the stored states; taken later, each failure
    // would look like an old one and go unreported.
    const std::vector<ListHealth> before = health();
    const ListUpdateRun run = updateLists(setup_.programFolder, manager_, options(), onlyUrl);
    finish(run, AfterBuild::Refresh, &before);
    return run;
}

// Passes no earlier health to finish, so a failure is always told: the user asked for this one
// list and expects an answer.
ListUpdateRun ListsController::acceptHeld(const std::string& nameOrUrl) {
    const ListUpdateRun run = acceptHeldList(setup_.programFolder, options(), nameOrUrl);
    finish(run);
    return run;
}

// Downloads nothing. The caller picks what follows a successful build through `after`.
ListUpdateRun ListsController::rebuildNow(AfterBuild after) {
    const ListUpdateRun run = rebuildActiveList(setup_.programFolder, options());
    finish(run, after);
    return run;
}

// Cheap to call often: it returns at once unless automatic updates are on and some list is due.
void ListsController::scheduledTick(bool autoUpdateOn) {
    if (!autoUpdateOn || !listUpdateDue(setup_.programFolder, QDateTime::currentSecsSinceEpoch())) return;
    // Only the due lists: a failing one waits out its retry delay.
    ListUpdateOptions o = options();
    o.scheduled = true;
    const std::vector<ListHealth> before = health();
    // Uses Refresh, as updateNow does, and the earlier health keeps a list that fails at each
    // retry from repeating its message.
    finish(updateLists(setup_.programFolder, manager_, o), AfterBuild::Refresh, &before);
}

// --- Lists window -----------------------------------------------------------------------

ListsWindow::ListsWindow(ListsController& controller, QWidget* parent) : QDialog(parent), controller_(controller) {
    setWindowTitle(QStringLiteral("Thornquill Lists"));
    setObjectName(QStringLiteral("ListsWindow"));
    auto* layout = new QVBoxLayout(this);

    // Each list's health at a glance: whether it is in good shape, what is in force, how
    // the last update changed it, and when it is checked next.
    table_ = new QTableWidget(0, 11, this);
    // The order of these labels must match the column numbers used in refresh(); a new column also
    // needs the count of 11 raised.
    table_->setHorizontalHeaderLabels({QStringLiteral("On"), QStringLiteral("Name"), QStringLiteral("URL"),
                                       QStringLiteral("State"), QStringLiteral("Ranges"), QStringLiteral("Change"),
                                       QStringLiteral("Last success"), QStringLiteral("Last check"),
                                       QStringLiteral("HTTP"), QStringLiteral("Next check"),
                                       QStringLiteral("Last error")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are for display only. Changes go through the check box and the buttons, which save to
    // lists.txt.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->setVisible(false);
    layout->addWidget(table_);

    auto* add = new QHBoxLayout;
    url_ = new QLineEdit(this);
    url_->setPlaceholderText(QStringLiteral("https://... list address"));
    url_->setObjectName(QStringLiteral("listUrl"));
    name_ = new QLineEdit(this);
    name_->setPlaceholderText(QStringLiteral("name"));
    name_->setObjectName(QStringLiteral("listName"));
    auto* addButton = new QPushButton(QStringLiteral("&Add"), this);
    addButton->setObjectName(QStringLiteral("addList"));
    add->addWidget(url_, 3);
    add->addWidget(name_, 1);
    add->addWidget(addButton);
    layout->addLayout(add);

    auto* buttons = new QHBoxLayout;
    auto* remove = new QPushButton(QStringLiteral("&Remove"), this);
    remove->setObjectName(QStringLiteral("removeList"));
    auto* updateOne = new QPushButton(QStringLiteral("Update &Selected"), this);
    updateOne->setObjectName(QStringLiteral("updateSelected"));
    auto* acceptButton = new QPushButton(QStringLiteral("A&ccept Held"), this);
    acceptButton->setObjectName(QStringLiteral("acceptHeld"));
    acceptButton->setToolTip(QStringLiteral("Put the held-back download of the selected list in force"));
    auto* updateAllButton = new QPushButton(QStringLiteral("&Update"), this);
    updateAllButton->setObjectName(QStringLiteral("updateAll"));
    interval_ = new QSpinBox(this);
    interval_->setObjectName(QStringLiteral("interval"));
    interval_->setRange(1, kMaxIntervalHours);
    interval_->setSuffix(QStringLiteral(" h"));
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    buttons->addWidget(remove);
    buttons->addWidget(updateOne);
    buttons->addWidget(acceptButton);
    buttons->addWidget(updateAllButton);
    buttons->addStretch();
    buttons->addWidget(new QLabel(QStringLiteral("Update every"), this));
    buttons->addWidget(interval_);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("result"));
    result_->setWordWrap(true);
    layout->addWidget(new QLabel(QStringLiteral("Scheduled updates run while \"Auto-Update \" is on."), this));
    layout->addWidget(result_);

    connect(addButton, &QPushButton::clicked, this, [this] { addList(); });
    connect(remove, &QPushButton::clicked, this, [this] { removeSelected(); });
    connect(updateOne, &QPushButton::clicked, this, [this] { updateSelected(); });
    connect(acceptButton, &QPushButton::clicked, this, [this] { acceptSelected(); });
    connect(updateAllButton, &QPushButton::clicked, this, [this] { updateAll(); });
    // Closing only hides the dialog, so its widgets and their contents remain for the next time it
    // is shown.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    // editingFinished also fires when the box merely loses focus, so the value is compared with
    // the loaded one to avoid rewriting the file for nothing.
    connect(interval_, &QSpinBox::editingFinished, this, [this] {
        if (!filling_ && interval_->value() != file_.intervalHours) save(file_.lists(), interval_->value());
    });
    resize(900, 380);
    // Has to come last, since it fills the table, the interval box and the result label made
    // above.
    refresh();
}

// Loads lists.txt and the stored states again and rebuilds every row. The other methods use a row
// number as an index into file_.lists(), so the rows must stay in the same order as the loaded
// file.
void ListsWindow::refresh() {
    const ListFiles files(controller_.setup().programFolder);
    QString error;
    file_ = readSubscriptionFile(files, &error);
    const std::vector<ListHealth> health = listHealth(file_, readListStates(files));
    // Marks changes made by the code, so that the check box and interval handlers do not take them
    // for the user's and save in the middle of a fill.
    filling_ = true;
    table_->setRowCount(int(health.size()));
    const auto when = [](std::int64_t epoch) {
        return epoch == 0 ? std::string("never")
                          : QDateTime::fromSecsSinceEpoch(epoch).toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
    };
    for (int row = 0; row < int(health.size()); ++row) {
        const ListHealth& h = health[std::size_t(row)];
        const Subscription& s = h.list;
        auto* box = new QCheckBox(table_);
        // Set before the signal is connected, so filling in the stored value does not call
        // toggled().
        box->setChecked(s.enabled);
        // Capturing the row number works because each refresh makes new boxes for all rows; a row
        // moved or removed on its own would leave the later boxes pointing at the wrong list.
        connect(box, &QCheckBox::toggled, this, [this, row] { toggled(row); });
        table_->setCellWidget(row, 0, box);
        const auto text = [&](int col, const std::string& t) {
            table_->setItem(row, col, new QTableWidgetItem(QString::fromStdString(t)));
        };
        text(1, s.name);
        text(2, s.url);
        const std::string_view word = listHealthStateWord(h.state);
        text(3, word == "held" ? std::string("held back") : std::string(word));
        // A negative count means it is unknown and leaves the cell blank, while a real count of 0
        // is shown as "0".
        text(4, h.ranges >= 0 ? std::to_string(h.ranges) : std::string());
        // Blank until a first success, since there is no earlier copy to compare with. After that
        // 120 shows as "+120", -5 as "-5" and no change as "0".
        text(5, h.lastSuccessEpoch == 0 ? std::string() : (h.delta > 0 ? "+" : "") + std::to_string(h.delta));
        text(6, when(h.lastSuccessEpoch));
        text(7, when(h.lastCheckEpoch));
        text(8, h.httpStatus == 0 ? std::string() : std::to_string(h.httpStatus));
        // Being switched off wins over any stored time. For an enabled list, 0 means no time is
        // set and gives a blank, because when() would turn it into "never".
        text(9, !s.enabled ? std::string("off") : h.nextCheckEpoch == 0 ? std::string() : when(h.nextCheckEpoch));
        text(10, h.error);
    }
    table_->resizeColumnsToContents();
    interval_->setValue(file_.intervalHours);
    filling_ = false;
    // With nothing to report the label is left alone, so an earlier message stays visible.
    if (!error.isEmpty()) result_->setText(error);
    else if (!file_.badLines.empty())
        result_->setText(QStringLiteral("%1 line(s) of lists.txt could not be read; they are kept as they are.")
                             .arg(file_.badLines.size()));
}

// Writes the given lists and interval to lists.txt. It works on a copy of file_, and the closing
// refresh() rereads the disk, so after a failed write the window goes back to what is really
// stored.
void ListsWindow::save(const std::vector<Subscription>& lists, int intervalHours) {
    // Starting from the loaded file carries its other content along, including lines that could
    // not be read. An absent or empty file has no lines and starts from a new one.
    SubscriptionFile f = file_.lines.empty() ? newSubscriptionFile({}) : file_;
    f.setLists(lists);
    f.intervalHours = intervalHours;
    // An interval of 24 is not marked as given when the file never named one. Choosing 12 marks
    // it, and going back to 24 later keeps the mark.
    f.intervalGiven = f.intervalGiven || intervalHours != 24;
    const ListFiles files(controller_.setup().programFolder);
    std::string error;
    if (!controller_.setup().write(toPath(files.subscriptions), formatSubscriptions(f), error)) {
        QMessageBox::warning(this, QStringLiteral("Lists"),
                             QStringLiteral("The lists could not be saved: %1").arg(QString::fromStdString(error)));
    }
    refresh();
}

void ListsWindow::addList() {
    const std::string url = url_->text().trimmed().toStdString();
    if (!isListUrl(url)) {
        result_->setText(QStringLiteral("Not a list address: give an http:// or https:// address."));
        return;
    }
    std::vector<Subscription> lists = file_.lists();
    // The addresses are compared exactly, so two that differ only in a trailing slash count as two
    // lists.
    for (const Subscription& s : lists)
        if (s.url == url) {
            result_->setText(QStringLiteral("That list is there already."));
            return;
        }
    // simplified() trims the name and turns inner runs of white space into one space; a name of
    // blanks only becomes empty and gets the default.
    std::string name = name_->text().simplified().toStdString();
    if (name.empty()) name = defaultListName(url);
    lists.push_back({url, name, true});
    // Saved before the update, because the controller is given only the address and works from the
    // files in the program folder.
    save(lists, file_.intervalHours);
    url_->clear();
    name_->clear();
    showRun(controller_.updateNow(url));
}

void ListsWindow::removeSelected() {
    const int row = table_->currentRow();
    std::vector<Subscription> lists = file_.lists();
    // currentRow() is -1 when nothing is selected. The upper bound guards the index into the
    // loaded lists.
    if (row < 0 || row >= int(lists.size())) return;
    const bool wasOn = lists[std::size_t(row)].enabled;
    // The cache path is derived from the address, so it is worked out while the entry still
    // exists.
    const QString copy = ListFiles(controller_.setup().programFolder).cachedCopy(lists[std::size_t(row)].url);
    lists.erase(lists.begin() + row);
    save(lists, file_.intervalHours);
    QFile::remove(copy);
    // Only an enabled list takes part in the build, so removing one that was off leaves the active
    // list as it is.
    if (wasOn) showRun(controller_.rebuildNow());
}

void ListsWindow::toggled(int row) {
    if (filling_) return;
    std::vector<Subscription> lists = file_.lists();
    if (row < 0 || row >= int(lists.size())) return;
    // Read before save(), whose refresh() replaces this check box with a new one.
    auto* box = qobject_cast<QCheckBox*>(table_->cellWidget(row, 0));
    lists[std::size_t(row)].enabled = box && box->isChecked();
    const std::string url = lists[std::size_t(row)].url;
    const bool on = lists[std::size_t(row)].enabled;
    save(lists, file_.intervalHours);
    // A list switched on for the first time has no copy yet: fetch it.
    if (on && !QFile::exists(ListFiles(controller_.setup().programFolder).cachedCopy(url)))
        showRun(controller_.updateNow(url));
    else
        showRun(controller_.rebuildNow());
}

void ListsWindow::updateAll() { showRun(controller_.updateNow()); }

void ListsWindow::acceptSelected() {
    const int row = table_->currentRow();
    const std::vector<Subscription> lists = file_.lists();
    if (row < 0 || row >= int(lists.size())) return;
    // The address is passed by reference out of the local copy, so it stays valid even if a
    // refresh replaces file_ while the build handles events.
    const ListUpdateRun run = controller_.acceptHeld(lists[std::size_t(row)].url);
    showRun(run);
}

void ListsWindow::updateSelected() {
    const int row = table_->currentRow();
    const std::vector<Subscription> lists = file_.lists();
    if (row < 0 || row >= int(lists.size())) return;
    showRun(controller_.updateNow(lists[std::size_t(row)].url));
}

void ListsWindow::showRun(const ListUpdateRun& run) {
    // Comes first because refresh() may put its own message in the label; the summary of the run
    // then has the last word.
    refresh();
    result_->setText(runSummary(run));
}

// --- Allow window -----------------------------------------------------------------------

std::vector<NamedRange> localNetworks(const std::vector<std::uint32_t>& ownAddresses) {
    std::vector<NamedRange> nets{
        {"Loopback", 0x7F000000u, 0x7FFFFFFFu},          // 127.0.0.0/8
        {"Private network", 0x0A000000u, 0x0AFFFFFFu},   // 10.0.0.0/8
        {"Private network", 0xAC100000u, 0xAC1FFFFFu},   // 172.16.0.0/12
        {"Private network", 0xC0A80000u, 0xC0A8FFFFu},   // 192.168.0.0/16
        {"Link-local", 0xA9FE0000u, 0xA9FEFFFFu},        // 169.254.0.0/16
    };
    // One range of a single address for each entry, so a machine with a public address is covered
    // too, which the fixed networks above would miss.
    for (const std::uint32_t a : ownAddresses) nets.push_back({"This machine", a, a});
    return nets;
}

AllowWindow::AllowWindow(ListsController& controller, QWidget* parent) : QDialog(parent), controller_(controller) {
    setWindowTitle(QStringLiteral("Thornquill Allow-List"));
    setObjectName(QStringLiteral("AllowWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Ranges here are never blocked, one a line (name:first-last)."), this));
    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("allowText"));
    // Without wrapping, one line on the screen is one line of the file, which is how the ranges
    // are read.
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(editor_);
    auto* buttons = new QHBoxLayout;
    auto* local = new QPushButton(QStringLiteral("Add &Local Networks"), this);
    local->setObjectName(QStringLiteral("addLocal"));
    auto* saveButton = new QPushButton(QStringLiteral("&Save"), this);
    saveButton->setObjectName(QStringLiteral("saveAllow"));
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    buttons->addWidget(local);
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("result"));
    result_->setWordWrap(true);
    layout->addWidget(result_);
    connect(local, &QPushButton::clicked, this, [this] { addLocalNetworks(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    resize(520, 360);
    refresh();
}

// Replaces the editor's text with the file's, dropping edits that were not saved. An absent file
// shows as an empty editor. The local 8-bit encoding matches the one save() writes.
void AllowWindow::refresh() {
    QFile f(QDir(controller_.setup().programFolder).filePath(QString::fromLatin1(kAllowListFileName)));
    editor_->setPlainText(f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString());
}

void AllowWindow::addLocalNetworks() {
    std::vector<std::uint32_t> own;
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        bool ok = false;
        // `ok` stays false for an IPv6 address with no IPv4 form, and such addresses are left out.
        const quint32 v4 = a.toIPv4Address(&ok);
        if (ok) own.push_back(v4);
    }
    // Taken from the editor and not from the file, so lines typed but not yet saved count as
    // present.
    const std::string text = editor_->toPlainText().toLocal8Bit().toStdString();
    std::vector<NamedRange> have;
    readRangesFromText(text, "", have);
    const AddressSet held = AddressSet::fromRanges(have);
    std::vector<NamedRange> add;
    for (const NamedRange& r : localNetworks(own))
        if (!AddressSet::fromSpans({{r.first, r.last}}).minus(held).empty()) add.push_back(r);
    QString out = editor_->toPlainText();
    // Without this, the first new range would be joined to an unfinished last line.
    if (!out.isEmpty() && !out.endsWith(u'\n')) out += u'\n';
    // The editor's text uses plain newlines, so carriage returns are dropped here; save() puts
    // them back.
    out += QString::fromStdString(formatRanges(add)).remove(u'\r');
    editor_->setPlainText(out);
    result_->setText(QStringLiteral("%1 range(s) added; press Save to use them.").arg(add.size()));
}

// Writes the editor's text, then tells the guard and, with lists in use, rebuilds. It returns
// false only when the write fails, and then neither of the later steps runs.
bool AllowWindow::save() {
    QString text = editor_->toPlainText();
    if (!text.isEmpty() && !text.endsWith(u'\n')) text += u'\n';
    // Brings all line ends to a plain newline first; otherwise an existing "\r\n" would become
    // "\r\r\n".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\n', QStringLiteral("\r\n"));
    const QString path = QDir(controller_.setup().programFolder).filePath(QString::fromLatin1(kAllowListFileName));
    std::string error;
    if (!controller_.setup().write(toPath(path), text.toLocal8Bit().toStdString(), error)) {
        result_->setText(QStringLiteral("The allow-list could not be saved: %1").arg(QString::fromStdString(error)));
        return false;
    }
    std::vector<NamedRange> rows;
    std::size_t errors = 0;
    // Counts from the file just written, so the message reflects what a later reader gets from it,
    // including lines that do not parse.
    readRanges(toPath(path), "", rows, &errors);
    // Called before the rebuild and also when no lists are in use, so the new ranges take effect
    // without waiting for a build.
    if (controller_.setup().allowChanged) controller_.setup().allowChanged();
    QString said = QStringLiteral("Saved: %1 range(s)").arg(rows.size());
    if (errors > 0) said += QStringLiteral(", %1 line(s) not understood").arg(errors);
    // With lists in use the active list is rebuilt without the allowed ranges; the
    // guard never blocks them either way.
    if (controller_.inUse()) {
        const ListUpdateRun run = controller_.rebuildNow();
        // When nothing was built and there is no error, the message simply ends with the saved
        // count.
        if (run.built) said += QStringLiteral("; active list rebuilt: %1 ranges").arg(run.build.ranges);
        else if (!run.error.isEmpty()) said += QStringLiteral("; ") + run.error;
    }
    result_->setText(said + u'.');
    return true;
}

} // namespace tq::net
