/*
 * Runs the list manager window: a menu bar, a status line and a table view over the RangeTable the
 * guard also blocks with, so an edit here changes the live table. Menu entries and dialogs lead to
 * commands that load, edit, merge or export that table. Loading, exporting and removing duplicates
 * are handed the form itself, through which they report status and let the event loop turn. Since
 * events can arrive in the middle of such work, a hidden table reports no selection and the
 * use-list step refuses to start twice. Closing the window only hides it, so its state lasts
 * between uses.
 */
#include "manager/form7.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QResizeEvent>
#include <QStyle>
#include <QTableView>

#include "core/union_ranges.h"

#include <algorithm>
#include <vector>

#include "manager/manager_dialogs.h"
#include "manager/range_table_model.h"
#include "platform/file_ops.h"

namespace tq {

namespace {

const QString kBlocklistFileName = QStringLiteral("thornset.p2p");
const QString kAllFilesFilter = QStringLiteral("All Files (*.*)|*.*|");

// Goes through Qt's file name encoding, so names with non-ASCII letters reach std::filesystem as
// the bytes Qt itself would open.
std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

// Export entries of the submenu, in menu order. Entries without a code are the
// formats this program does not write: never shown, no action.
struct ExportEntry {
    // Becomes the action's object name, by which menuEntry() finds it.
    const char* name;
    const char* caption;
    const char* code; // nullptr: hidden, no action
    // Read only for entries without a code; an entry with a code stays enabled whatever stands
    // here.
    bool disabled;
};
// Two entries may share a code, as Gnucleus and Morpheus do with "gnumorph". Only the code is
// passed on to the export, so both write the same format.
constexpr ExportEntry kExportEntries[] = {
    {"mnu_export_azures", "Azureus BitTorrent Client", nullptr, false},
    {"mnu_export_bearshare", "BearShare Hostiles.txt", nullptr, false},
    {"mnu_exp_blackice", "BlackIce Defender firewall.ini", "blackice", false},
    {"mnu_exp_edonkey", "eDonkey/EMule", nullptr, false},
    {"mnu_exp_gnu", "Gnucleus GnuBlocked", "gnumorph", false},
    {"mnu_exp_ipfw", "IPFW (BSD/OSX)", nullptr, true},
    {"mnu_exp_iptables", "IPTables Bash Script", nullptr, true},
    {"mnu_exp_kerio2", "Kerio Personal Firewall v2", nullptr, true},
    {"mnu_exp_kerio4", "Kerio Personal Firewall v4", "kerio4", false},
    {"mnu_exp_kerio51x", "Kerio Winroute Firewall v5.1.x", "kerio51x", false},
    {"mnu_exp_morpheus", "Morpheus Blacklist", "gnumorph", false},
    {"mnu_exp_outpost1", "Outpost v1", nullptr, true},
    {"mnu_exp_outpost2", "Outpost v2 (Blockpost Plug-in)", "outpost2", false},
    {"mnu_exp_phex", "Phex/MacPhex", nullptr, false},
    {"mnu_exp_shrareaza", "Shareaza XML Security Digest", nullptr, true},
    {"mnu_exp_shore", "Shoreline Firewall", nullptr, true},
    {"mnu_exp_smooth", "Smoothwall Express 2.0", nullptr, true},
    {"mnu_exp_snort", "Snort IDS", nullptr, true},
    {"mnu_exp_sygate", "Sygate Advanced Rules", "sygate", false},
    {"mnu_exp_za4", "ZoneAlarm v4 XML", "za4", false},
    // Formats of today's firewalls and lists, beside those of the classic menu.
    {"mnu_exp_nft", "nftables Script (nft -f)", "nft", false},
    {"mnu_exp_ipset", "ipset Restore File (hash:net)", "ipset", false},
    {"mnu_exp_cidr", "CIDR List", "cidr", false},
    {"mnu_exp_dat", "DAT List", "dat", false},
    {"mnu_exp_p2p", "P2P List (LF Line Ends)", "p2p", false},
};

} // namespace

// Shows and hides the list with the table's visible flag (hidden while a load fills it).
class Form7::ViewVisibility final : public TableListener {
public:
    ViewVisibility(RangeTable& t, QTableView* view, std::function<void()> shown)
        : table_(t), view_(view), shown_(std::move(shown)) {
        // The table belongs to the caller and can outlive this object, so the destructor has to
        // take the listener out again; otherwise the table would call a dead object. Copying is
        // forbidden for the same reason: a copy would be removed without ever having been added.
        table_.addListener(this);
    }
    ~ViewVisibility() override { table_.removeListener(this); }
    ViewVisibility(const ViewVisibility&) = delete;
    ViewVisibility& operator=(const ViewVisibility&) = delete;
    void visibleChanged(bool visible) override {
        // The view is shown before the callback runs, because sizeColumnsOnce() gives up while the
        // list is invisible.
        view_->setVisible(visible);
        if (visible && shown_) shown_();
    }

private:
    RangeTable& table_;
    QTableView* view_;
    std::function<void()> shown_;
};

// setup.table must not be null, as it is dereferenced at once. table_ is bound through the member
// setup_, because the parameter has been moved from by then; setup_ therefore has to be declared
// before table_.
Form7::Form7(Setup setup, QWidget* parent) : QMainWindow(parent), setup_(std::move(setup)), table_(*setup_.table) {
    setObjectName(QStringLiteral("Form7"));
    setWindowTitle(QStringLiteral("Thornquill List Management"));
    if (!setup_.icon.isNull()) setWindowIcon(setup_.icon);

    auto* central = new QWidget(this);
    setCentralWidget(central);
    label1_ = new QLabel(QStringLiteral("Status: IDLE"), central);
    label1_->setObjectName(QStringLiteral("Label1"));
    label1_->setFrameStyle(QFrame::Box | QFrame::Plain);
    label1_->setGeometry(twips(60), twips(60), twips(8955), twips(255));

    model_ = new RangeTableModel(table_, this);
    listView1_ = new QTableView(central);
    listView1_->setObjectName(QStringLiteral("ListView1"));
    listView1_->setModel(model_);
    listView1_->setGeometry(twips(60), twips(360), twips(8955), twips(5115));
    listView1_->setSelectionBehavior(QAbstractItemView::SelectRows);
    listView1_->setSelectionMode(QAbstractItemView::SingleSelection);
    listView1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listView1_->setShowGrid(false);
    listView1_->setWordWrap(false);
    listView1_->setCornerButtonEnabled(false);
    // A million rows scroll smoothly only with rows of one fixed height.
    QHeaderView* rows = listView1_->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(listView1_->fontMetrics().height() + 4);
    QHeaderView* columns = listView1_->horizontalHeader();
    columns->setSectionsClickable(true);
    columns->setHighlightSections(false);
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(true);
    // Once the list first shows rows, its columns take the width of their contents.
    connect(model_, &QAbstractItemModel::modelReset, this, &Form7::sizeColumnsOnce);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &Form7::sizeColumnsOnce);
    connect(columns, &QHeaderView::sectionClicked, this, &Form7::columnClick);
    listView1_->installEventFilter(this);
    // A load may already have hidden the table when the form is made, so the present state is
    // copied once; later changes come through the listener.
    listView1_->setVisible(table_.visible());
    visibility_ = std::make_unique<ViewVisibility>(table_, listView1_, [this] { sizeColumnsOnce(); });

    buildMenus();
    // The outer size; the resize rule fits the list into it.
    resize(twips(9075), twips(5520));

    // These steps are replaceable callables, so a caller can answer the save question, take the
    // messages or set the time without a real dialog. openDialog gets no default here: while it is
    // empty, openListFile() uses the form's own dialog.
    saveDialog = [](const QString& f, const QString& e, const QString& t) { return SaveFileDialog(f, e, t); };
    message = [this](const QString& text) { QMessageBox::information(this, windowTitle(), text); };
    clock = [] { return systemLocalTime(); };
}

// Defined here, where ViewVisibility is a complete type. Members are destroyed before the QWidget
// base deletes the child widgets, so the listener is gone from the table while the view still
// exists.
Form7::~Form7() = default;

// An inch has 1440 twips, so 9075 twips at 96 dpi give 605 pixels. Adding 0.5 before the cut
// rounds to the nearest pixel, and 96 dpi stands in when the screen reports none.
int Form7::twips(double t) const {
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
    return static_cast<int>(t * dpi / 1440.0 + 0.5);
}

QAction* Form7::entry(QMenu* menu, const char* name, const char* caption) {
    QAction* a = menu->addAction(QString::fromLatin1(caption));
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

QAction* Form7::separator(QMenu* menu, const char* name) {
    QAction* a = menu->addSeparator();
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

// Searches the submenus too and gives null when no action has that name, so object names must stay
// unique within the window.
QAction* Form7::menuEntry(const QString& name) const { return findChild<QAction*>(name); }

void Form7::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mnu_file"));
    connect(entry(file, "mnu_file_import", "&Open 'Thornset.p2p' File..."), &QAction::triggered, this,
            &Form7::openListFile);
    // Takes the same way as the export entries, with the code "tq" and a title of its own. It
    // writes where the user chooses and reloads nothing, unlike the use-list entry.
    connect(entry(file, "mnu_file_save", "&Save 'Thornset.p2p' File..."), &QAction::triggered, this,
            [this] { exportEntry(QStringLiteral("tq"), QStringLiteral("Save Thornset.p2p Format File")); });
    separator(file, "mnu_file_divx");
    connect(entry(file, "mnu_impcurrent", "&Import Active Thornquill Blocklist"), &QAction::triggered, this,
            &Form7::importActive);
    separator(file, "mnu_anovadiv");
    connect(entry(file, "mnu_uselist", "&Use List In Thornquill"), &QAction::triggered, this, &Form7::showUseList);
    separator(file, "mnu_divx2");
    QMenu* exports = file->addMenu(QStringLiteral("&Export Blocklist"));
    exports->setObjectName(QStringLiteral("mnu_file_export_menu"));
    // The submenu's action needs its own name: menuEntry() looks for actions and would not find
    // the QMenu by the name set above.
    exports->menuAction()->setObjectName(QStringLiteral("mnu_file_export"));
    for (const ExportEntry& e : kExportEntries) {
        QAction* a = entry(exports, e.name, e.caption);
        if (e.code == nullptr) {
            a->setEnabled(!e.disabled);
            a->setVisible(false);
            continue;
        }
        const QString code = QString::fromLatin1(e.code);
        connect(a, &QAction::triggered, this, [this, code] { exportEntry(code, QStringLiteral("Export Blocklist")); });
    }

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("mnu_edit"));
    connect(entry(edit, "mnu_edit_addnewrange", "&Add New Range..."), &QAction::triggered, this,
            [this] { form9()->showCentred(); });
    connect(entry(edit, "mnu_edit_removeselected", "Remove &Selected"), &QAction::triggered, this,
            &Form7::removeSelected);
    separator(edit, "mnu_edit_div3");
    connect(entry(edit, "mnu_edit_split", "&Exclude An IP..."), &QAction::triggered, this,
            [this] { form11()->showCentred(); });
    separator(edit, "mnu_edit_div1");
    QAction* find = entry(edit, "mnu_edit_find", "Find...");
    find->setShortcut(QKeySequence(Qt::Key_F3));
    connect(find, &QAction::triggered, this, [this] { form8()->showCentred(); });

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("mnu_Tools"));
    connect(entry(tools, "mnu_edit_removedupes", "Remove &Duplicates"), &QAction::triggered, this,
            &Form7::removeDuplicatesCommand);
    separator(tools, "mnu_edit_div2");
    // Joins overlapping and adjacent ranges alike, so the adjacent entry stays hidden.
    connect(entry(tools, "mnu_edit_mergeoverlap", "Merge &Overlapping Ranges"), &QAction::triggered, this,
            &Form7::mergeOverlappingCommand);
    entry(tools, "mnu_edit_mergeadjacent", "Merge &Adjacent Ranges")->setVisible(false);
    // The two hooks are looked at once, while the menu is built, so they must be in setup_ by
    // then. The divider shows when at least one of them is set.
    separator(tools, "mnu_tools_div_lists")->setVisible(setup_.showLists || setup_.showAllow);
    QAction* lists = entry(tools, "mnu_tools_lists", "Lists...");
    lists->setVisible(bool(setup_.showLists));
    connect(lists, &QAction::triggered, this, [this] {
        if (setup_.showLists) setup_.showLists();
    });
    QAction* allow = entry(tools, "mnu_tools_allow", "Allow...");
    allow->setVisible(bool(setup_.showAllow));
    connect(allow, &QAction::triggered, this, [this] {
        if (setup_.showAllow) setup_.showAllow();
    });
}

// --- status line and yields -----------------------------------------------------------

void Form7::setStatusText(const QString& text) {
    // The label changes before the signal goes out, so a receiver that calls statusText() already
    // reads the new text.
    label1_->setText(text);
    Q_EMIT statusChanged(text);
}

QString Form7::statusText() const { return label1_->text(); }

void Form7::setStatus(std::string_view text) {
    // The length is passed along because a string_view need not end in a null byte.
    setStatusText(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}

// Called from the middle of long work. Pending clicks and keys are handled here, so another
// command can run before this returns, and callers must not rely on the table or the window
// staying as they were. The throttle is told once the events have run.
void Form7::yield() {
    if (setup_.yield)
        setup_.yield();
    else
        QCoreApplication::processEvents();
    if (setup_.throttle) setup_.throttle->turned();
}

LocalTime Form7::now() { return clock ? clock() : systemLocalTime(); }

// --- window behaviour -------------------------------------------------------------------

void Form7::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Maximised too: a list left at its old size would leave most of the window empty.
    if (windowState() & Qt::WindowMinimized) return;
    // Measured on the outer frame, so borders, title and menu bar have to fit in the fixed
    // deductions. At 96 dpi these are 16 and 81 pixels: a frame of 605 by 368 gives a list of 589
    // by 287.
    const QSize outer = frameGeometry().size();
    const int width = outer.width() - twips(240);
    const int height = outer.height() - twips(1215);
    // A size the control cannot take (a tiny window) is skipped.
    if (width > 0) {
        // Width and height are applied separately, each keeping the other's current value, so a
        // window too flat for the list still passes on its width.
        listView1_->resize(width, listView1_->height());
        label1_->resize(width, label1_->height());
    }
    if (height > 0) listView1_->resize(listView1_->width(), height);
}

void Form7::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A table filled before the window was first shown sent its signals while isVisible() was
    // false, so the sizing is tried again here.
    sizeColumnsOnce();
}

// Called on model signals, when the window is shown and when the list reappears after a load.
// Measuring needs a visible window, a visible list and at least one row, and these can come in
// different orders; whichever comes last does the work.
void Form7::sizeColumnsOnce() {
    // Once only: after that the widths are the user's.
    if (columnsSized_ || !isVisible() || !listView1_->isVisible() || model_->rowCount() == 0) return;
    columnsSized_ = true;
    // A sample of rows (the first ones and some spread over the list) stands for all of
    // them, so a million rows cost no more than a hundred.
    const int rows = model_->rowCount();
    std::vector<int> sample;
    for (int r = 0; r < std::min(rows, 100); ++r) sample.push_back(r);
    // With 1,000,001 rows this adds rows 10,000, 20,000 and so on up to 1,000,000, so the last row
    // is in the sample. The product is taken in 64 bits, because (rows - 1) * 100 passes the range
    // of a 32-bit int above about 21 million rows. A row sampled twice changes nothing, as only
    // the maximum counts.
    for (int k = 1; k <= 100 && rows > 100; ++k) sample.push_back(static_cast<int>(static_cast<long long>(rows - 1) * k / 100));
    const QFontMetrics cells(listView1_->font());
    const QFontMetrics header(listView1_->horizontalHeader()->font());
    // Room beside the text; a column exactly as wide as its text would show it shortened.
    const int pad = 2 * listView1_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, listView1_) + 12;
    QHeaderView* columns = listView1_->horizontalHeader();
    for (int c = 0; c < model_->columnCount(); ++c) {
        int width = header.horizontalAdvance(model_->headerData(c, Qt::Horizontal).toString()) + pad + 8;
        for (const int r : sample)
            width = std::max(width, cells.horizontalAdvance(model_->data(model_->index(r, c)).toString()) + pad);
        columns->resizeSection(c, width);
    }
}

void Form7::closeEvent(QCloseEvent* event) {
    // The window lives as long as the program; closing only hides it.
    event->ignore();
    hide();
}

// Sees the list's keys before the list does. Returning true ends the handling, so Delete is used
// up even when no row is selected. Modifiers are not looked at: Shift+Delete removes as well.
bool Form7::eventFilter(QObject* watched, QEvent* event) {
    if (watched == listView1_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        removeSelected();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- commands -------------------------------------------------------------------------------

void Form7::columnClick(int column) {
    // Sorting stays off while the column changes and comes back last, with the new column in
    // place.
    table_.setSorted(false);
    if (column == static_cast<int>(Column::StartIp)) column = static_cast<int>(Column::StartKey);
    if (column == static_cast<int>(Column::EndIp)) column = static_cast<int>(Column::EndKey);
    table_.setSortColumn(column);
    table_.setSorted(true);
}

int Form7::selectedRow() const {
    // A hidden list is being filled: what was selected before is on its way out.
    if (!table_.visible()) return -1;
    const QModelIndexList rows = listView1_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void Form7::removeSelected() {
    const int row = selectedRow();
    if (row < 0) return;
    // View rows count from 0 and table positions from 1: the first row is position 1. The range
    // goes without a question.
    table_.removeAt(static_cast<std::size_t>(row) + 1);
}

void Form7::markRow(std::size_t pos) {
    // Positions outside 1 to count() are ignored, 0 included. Position 5 marks model row 4.
    if (pos < 1 || pos > table_.count()) return;
    const QModelIndex index = model_->index(static_cast<int>(pos - 1), 0);
    listView1_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    model_->setFoundRow(index.row());
    listView1_->scrollTo(index);
}

// Does not empty the table itself; openListFile() and importActive() clear it first.
void Form7::importFile(const QString& path, int progressLines) {
    // Brackets the load with the two setup hooks. The end hook sits in the destructor so that it
    // also runs when the import throws; otherwise a begun load would never be reported as over.
    struct LoadMark {
        const Setup& s;
        explicit LoadMark(const Setup& setup) : s(setup) {
            if (s.loadBegins) s.loadBegins();
        }
        ~LoadMark() {
            if (s.loadEnds) s.loadEnds();
        }
        LoadMark(const LoadMark&) = delete;
        LoadMark& operator=(const LoadMark&) = delete;
    } mark(setup_);
    // The path goes in twice: in the file system's encoding, and as text with native separators in
    // the local 8-bit encoding, the one setStatus() decodes.
    importBlocklist(table_, fsPath(path), QDir::toNativeSeparators(path).toLocal8Bit().toStdString(), progressLines,
                    *this);
}

void Form7::openListFile() {
    // The table is the one the guard blocks with: it is emptied only once a file was
    // chosen, so a cancelled question changes nothing.
    const QString path = openDialog ? openDialog()
                                    : dlg_.ShowOpen(this, QStringLiteral("Loading Thornset.p2p Format File"), QString(),
                                                    kAllFilesFilter, 0);
    if (path.isEmpty()) return;
    table_.clear();
    importFile(path, kOpenProgressLines);
}

// Asks nothing: the table is emptied at once and filled from the blocklist in the program folder,
// so edits not yet written there are lost.
void Form7::importActive() {
    table_.clear();
    importFile(QDir(setup_.programFolder).filePath(kBlocklistFileName), kImportActiveProgressLines);
}

// Shared by the save entry and the export entries. The code picks the format, the title only
// labels the dialog, and a cancelled dialog returns before the export starts.
void Form7::exportEntry(const QString& code, const QString& title) {
    const QString path = saveDialog(kAllFilesFilter, QString(), title);
    if (path.isEmpty()) return;
    DOEXPORT(code.toStdString(), QFile::encodeName(path).toStdString(), table_, fileOps(), *this);
}

// File operations given in the setup take precedence over the system's. The form keeps only the
// pointer, so that object must live as long as the form.
FileOps& Form7::fileOps() const { return setup_.files ? *setup_.files : platform::systemFileOps(); }

// Only asks; the writing and reloading happen in useListConfirmed().
void Form7::showUseList() { form10()->showCentred(); }

void Form7::useListConfirmed() {
    // The export yields: a second "Yes" meanwhile must not start a second write.
    if (usingList_) return;
    usingList_ = true;
    // Clears the flag on each return below and on an exception. A flag left set would make every
    // later confirmation end at the check above.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{usingList_};
    Form10* dialog = form10();
    if (table_.count() == 0) {
        // Writing an empty list would delete the active blocklist, and the program
        // would refuse to start without it.
        message(QStringLiteral("An empty list cannot be used. The active blocklist was not changed."));
        dialog->close();
        return;
    }
    const QString path = QDir(setup_.programFolder).filePath(kBlocklistFileName);
    // The file the program cannot start without: synced to disk before it replaces the old one.
    const ExportOutcome written =
        DOEXPORT("tq", QFile::encodeName(path).toStdString(), table_, fileOps(), *this, {.sync = true});
    // Only Failed stops here; any other outcome goes on to the reload.
    if (written == ExportOutcome::Failed) {
        // A partial file must not replace the table the guard is using.
        message(QStringLiteral("The list could not be written to %1, so it was not reloaded. %2")
                    .arg(QDir::toNativeSeparators(path), statusText()));
        dialog->close();
        return;
    }
    // The reload comes after the write because it reads the new file back. Without a reload hook
    // the step counts as opened, so no message appears.
    const bool opened = setup_.reload ? setup_.reload() : true;
    if (!opened)
        message(QStringLiteral("The blocklist %1 could not be opened after it was written. Blocking goes on with "
                               "the ranges the list holds now.")
                    .arg(QDir::toNativeSeparators(path)));
    dialog->close();
}

void Form7::removeDuplicatesCommand() { removeDuplicates(table_, *this); }

void Form7::mergeOverlappingCommand() {
    setStatusText(QStringLiteral("Status: MERGING..."));
    const std::size_t rows = mergeOverlapping(table_);
    setStatus(idleStatus(rows));
}

// --- dialogs, made on first use ---------------------------------------------------------------

Form8* Form7::form8() {
    // Made once and then reused, as are the other three dialogs, so a dialog that is opened again
    // is the same object with the state it kept. useListConfirmed() relies on this: form10() gives
    // it the dialog that is already open, which it then closes.
    if (!form8_) form8_ = new Form8(*this);
    return form8_;
}
Form9* Form7::form9() {
    if (!form9_) form9_ = new Form9(*this);
    return form9_;
}
Form10* Form7::form10() {
    if (!form10_) form10_ = new Form10(*this);
    return form10_;
}
Form11* Form7::form11() {
    if (!form11_) form11_ = new Form11(*this);
    return form11_;
}

} // namespace tq
