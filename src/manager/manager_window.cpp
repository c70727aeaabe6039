#include "manager/manager_window.h"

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
#include <QProgressBar>
#include <QPushButton>
#include <QHBoxLayout>
#include <QToolBar>
#include <QResizeEvent>
#include <QStyle>
#include <QTableView>
#include <QTimer>

#include "core/union_ranges.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manager/manager_dialogs.h"
#include "manager/qt_text_lowering.h"
#include "manager/range_table_model.h"
#include "manager/window_work.h"
#include "ui/manager_menu.h"
#include "ui/range_columns.h"
#include "platform/file_ops.h"

namespace tq {

namespace {

const QString kBlocklistFileName = QStringLiteral("thornset.p2p");
const QString kAllFilesFilter = QStringLiteral("All Files (*.*)|*.*|");

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

// The host of a command's part that runs on the worker: texts and yields go to the window
// thread in their order; a yield once the user has cancelled ends the work there.
class ForwardingHost final : public CommandHost, public ExportHost {
public:
    ForwardingHost(ManagerWindow& window, WorkContext& work, LocalTime time)
        : window_(window), work_(work), time_(time) {}
    void setStatus(std::string_view text) override {
        work_.post([w = &window_, t = std::string(text)] { w->setStatus(t); });
    }
    void yield() override {
        if (work_.cancelled()) throw WorkCancelled{};
        work_.post([w = &window_] { w->yield(); });
    }
    bool progressDue() override { return work_.progressDue(); }
    LocalTime now() override { return time_; }

private:
    ManagerWindow& window_;
    WorkContext& work_;
    LocalTime time_;
};

} // namespace

// Work copies the table on the worker. Meanwhile a change of the table on the window thread
// (a guard look-up re-sorting it, a new active list) waits for the copy to end, and a copy
// waits for a change under way: the copy never reads half a change. Reads go on freely.
class ManagerWindow::CopyLock final : public TableListener {
public:
    explicit CopyLock(RangeTable& table) : table_(table) { table_.addListener(this); }
    ~CopyLock() override { table_.removeListener(this); }
    CopyLock(const CopyLock&) = delete;
    CopyLock& operator=(const CopyLock&) = delete;

    // On the worker: `copy` takes the table's rows and order; its sort state stays.
    void copyInto(RangeTable& copy) {
        {
            std::unique_lock lock(mutex_);
            idle_.wait(lock, [this] { return changing_ == 0; });
            copying_ = true;
        }
        struct End {
            CopyLock& l;
            ~End() {
                {
                    const std::lock_guard lock(l.mutex_);
                    l.copying_ = false;
                }
                l.idle_.notify_all();
            }
        } end{*this};
        copy.copyRowsFrom(table_);
    }

private:
    void changeBegins() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !copying_; });
        ++changing_;
    }
    void changeEnds() {
        {
            const std::lock_guard lock(mutex_);
            if (changing_ > 0) --changing_;
        }
        idle_.notify_all();
    }
    void beforeReset() override { changeBegins(); }
    void afterReset() override { changeEnds(); }
    void beforeInsert(std::size_t, std::size_t) override { changeBegins(); }
    void afterInsert() override { changeEnds(); }
    void beforeRemove(std::size_t, std::size_t) override { changeBegins(); }
    void afterRemove() override { changeEnds(); }
    void beforeReorder() override { changeBegins(); }
    void afterReorder() override { changeEnds(); }

    RangeTable& table_;
    std::mutex mutex_;
    std::condition_variable idle_;
    int changing_ = 0;
    bool copying_ = false;
};

namespace {

// A table for work to copy the rows into, with the sort state the table has now.
void takeSortState(RangeTable& copy, const RangeTable& table) {
    copy.setSortColumn(table.sortColumn());
    copy.setSorted(table.sorted()); // no rows yet: nothing to sort
}

// The search's view on the worker: what the search shows goes to the window's view in its
// order; the selection is the one read when the search started.
class PostingSearchView final : public SearchView {
public:
    PostingSearchView(SearchView& shown, WorkContext& work, std::size_t selected)
        : shown_(shown), work_(work), selected_(selected) {}
    void setSearchStatus(std::string_view text) override {
        work_.post([v = &shown_, t = std::string(text)] { v->setSearchStatus(t); });
    }
    void clearFound() override {
        work_.post([v = &shown_] { v->clearFound(); });
    }
    void markRow(std::size_t pos) override {
        if (!work_.cancelled()) work_.post([v = &shown_, pos] { v->markRow(pos); });
    }
    void foundIt() override {
        if (!work_.cancelled()) work_.post([v = &shown_] { v->foundIt(); });
    }
    std::size_t selectedPosition() const override { return selected_; }

private:
    SearchView& shown_;
    WorkContext& work_;
    std::size_t selected_;
};

// An import fills a table of its own on the worker: when that one hides (the start of
// the fill), the window hides the list too, as a fill of the table itself would.
class HideWithFill final : public TableListener {
public:
    HideWithFill(RangeTable& fill, RangeTable& shown, WorkContext& work) : fill_(fill), shown_(shown), work_(work) {
        fill_.addListener(this);
    }
    ~HideWithFill() override { fill_.removeListener(this); }
    HideWithFill(const HideWithFill&) = delete;
    HideWithFill& operator=(const HideWithFill&) = delete;
    void visibleChanged(bool visible) override {
        if (!visible) work_.post([t = &shown_] { t->setVisible(false); });
    }

private:
    RangeTable& fill_;
    RangeTable& shown_;
    WorkContext& work_;
};


} // namespace

// Shows and hides the list with the table's visible flag (hidden while a load fills it).
class ManagerWindow::ViewVisibility final : public TableListener {
public:
    ViewVisibility(RangeTable& t, QTableView* view, std::function<void()> shown)
        : table_(t), view_(view), shown_(std::move(shown)) {
        table_.addListener(this);
    }
    ~ViewVisibility() override { table_.removeListener(this); }
    ViewVisibility(const ViewVisibility&) = delete;
    ViewVisibility& operator=(const ViewVisibility&) = delete;
    void visibleChanged(bool visible) override {
        view_->setVisible(visible);
        if (visible && shown_) shown_();
    }

private:
    RangeTable& table_;
    QTableView* view_;
    std::function<void()> shown_;
};

ManagerWindow::ManagerWindow(Setup setup, QWidget* parent)
    : QMainWindow(parent), setup_(std::move(setup)), table_(*setup_.table) {
    setObjectName(QStringLiteral("ManagerWindow"));
    setWindowTitle(QStringLiteral("Thornquill List Management"));
    if (!setup_.icon.isNull()) setWindowIcon(setup_.icon);

    auto* central = new QWidget(this);
    setCentralWidget(central);
    statusLine_ = new QLabel(QStringLiteral("Status: IDLE"), central);
    statusLine_->setObjectName(QStringLiteral("statusLine"));
    statusLine_->setFrameStyle(QFrame::Box | QFrame::Plain);
    statusLine_->setGeometry(twips(60), twips(60), twips(8955), twips(255));

    model_ = new RangeTableModel(table_, this);
    rangeList_ = new QTableView(central);
    rangeList_->setObjectName(QStringLiteral("rangeList"));
    rangeList_->setModel(model_);
    rangeList_->setGeometry(twips(60), twips(360), twips(8955), twips(5115));
    rangeList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    rangeList_->setSelectionMode(QAbstractItemView::SingleSelection);
    rangeList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    rangeList_->setShowGrid(false);
    rangeList_->setWordWrap(false);
    rangeList_->setCornerButtonEnabled(false);
    // A million rows scroll smoothly only with rows of one fixed height.
    QHeaderView* rows = rangeList_->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(rangeList_->fontMetrics().height() + 4);
    QHeaderView* columns = rangeList_->horizontalHeader();
    columns->setSectionsClickable(true);
    columns->setHighlightSections(false);
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(true);
    // Once the list first shows rows, its columns take the width of their contents.
    connect(model_, &QAbstractItemModel::modelReset, this, &ManagerWindow::sizeColumnsOnce);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &ManagerWindow::sizeColumnsOnce);
    connect(columns, &QHeaderView::sectionClicked, this, &ManagerWindow::columnClick);
    rangeList_->installEventFilter(this);
    rangeList_->setVisible(table_.visible());
    visibility_ = std::make_unique<ViewVisibility>(table_, rangeList_, [this] { sizeColumnsOnce(); });
    copyLock_ = std::make_unique<CopyLock>(table_);

    buildMenus();
    buildChangedBar();
    buildWorkProgress();
    fileRevision_ = table_.contentRevision();
    // The outer size; the resize rule fits the list into it.
    resize(twips(9075), twips(5520));

    saveDialog = [](const QString& f, const QString& e, const QString& t) { return saveFileDialog(f, e, t); };
    message = [this](const QString& text) { QMessageBox::information(this, windowTitle(), text); };
    askAllowRemoved = [this](std::size_t removed) {
        QMessageBox box(QMessageBox::Question, windowTitle(),
                        QStringLiteral("You took out %1 ranges that your subscribed lists hold. Allow them "
                                       "permanently (add them to the allow-list), or only drop them from your "
                                       "own list (the next update of the lists brings them back)?")
                            .arg(removed),
                        QMessageBox::NoButton, this);
        QPushButton* allow = box.addButton(QStringLiteral("Allow Permanently"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Only Drop"), QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == allow;
    };
    clock = [] { return systemLocalTime(); };
}

ManagerWindow::~ManagerWindow() = default;

void ManagerWindow::buildChangedBar() {
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("listChangedBar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->toggleViewAction()->setVisible(false);
    auto* text = new QLabel(QStringLiteral("The active list changed; reload?"), bar);
    text->setObjectName(QStringLiteral("listChangedText"));
    bar->addWidget(text);
    auto* reload = new QPushButton(QStringLiteral("Reload"), bar);
    reload->setObjectName(QStringLiteral("listChangedReload"));
    bar->addWidget(reload);
    connect(reload, &QPushButton::clicked, this, [this] {
        if (setup_.takeWaitingList) setup_.takeWaitingList();
        changedBar_->hide();
    });
    addToolBar(Qt::TopToolBarArea, bar);
    bar->hide();
    changedBar_ = bar;
}

bool ManagerWindow::holdsDraft() const { return isVisible() && table_.contentRevision() != fileRevision_; }

void ManagerWindow::tableMatchesFile() {
    fileRevision_ = table_.contentRevision();
    changedBar_->hide();
}

void ManagerWindow::showListWaiting() { changedBar_->show(); }

int ManagerWindow::twips(double t) const {
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
    return static_cast<int>(t * dpi / 1440.0 + 0.5);
}

QAction* ManagerWindow::entry(QMenu* menu, const char* name, const char* caption) {
    QAction* a = menu->addAction(QString::fromLatin1(caption));
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

QAction* ManagerWindow::separator(QMenu* menu, const char* name) {
    QAction* a = menu->addSeparator();
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

QAction* ManagerWindow::menuEntry(const QString& name) const { return findChild<QAction*>(name); }

void ManagerWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    connect(entry(file, "fileOpen", "&Open 'Thornset.p2p' File..."), &QAction::triggered, this,
            &ManagerWindow::openListFile);
    connect(entry(file, "fileSave", "&Save 'Thornset.p2p' File..."), &QAction::triggered, this,
            [this] { exportEntry(QStringLiteral("tq"), QStringLiteral("Save Thornset.p2p Format File")); });
    separator(file, "fileDivider1");
    connect(entry(file, "fileImportActive", "&Import Active Thornquill Blocklist"), &QAction::triggered, this,
            &ManagerWindow::importActive);
    separator(file, "fileDivider2");
    connect(entry(file, "fileUseList", "&Use List In Thornquill"), &QAction::triggered, this,
            &ManagerWindow::showUseList);
    separator(file, "fileDivider3");
    QMenu* exports = file->addMenu(QStringLiteral("&Export Blocklist"));
    exports->setObjectName(QStringLiteral("exportMenu"));
    exports->menuAction()->setObjectName(QStringLiteral("fileExport"));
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
    edit->setObjectName(QStringLiteral("editMenu"));
    connect(entry(edit, "editAddRange", "&Add New Range..."), &QAction::triggered, this,
            [this] { addRangeDialog()->showCentred(); });
    connect(entry(edit, "editRemoveSelected", "Remove &Selected"), &QAction::triggered, this,
            &ManagerWindow::removeSelected);
    separator(edit, "editDivider1");
    connect(entry(edit, "editExclude", "&Exclude An IP..."), &QAction::triggered, this,
            [this] { excludeDialog()->showCentred(); });
    separator(edit, "editDivider2");
    QAction* find = entry(edit, "editFind", "Find...");
    find->setShortcut(QKeySequence(Qt::Key_F3));
    connect(find, &QAction::triggered, this, [this] { searchDialog()->showCentred(); });

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("toolsMenu"));
    connect(entry(tools, "toolsRemoveDuplicates", "Remove &Duplicates"), &QAction::triggered, this,
            &ManagerWindow::removeDuplicatesCommand);
    separator(tools, "toolsDivider1");
    // Joins overlapping and adjacent ranges alike, so the adjacent entry stays hidden.
    connect(entry(tools, "toolsMergeOverlapping", "Merge &Overlapping Ranges"), &QAction::triggered, this,
            &ManagerWindow::mergeOverlappingCommand);
    entry(tools, "toolsMergeAdjacent", "Merge &Adjacent Ranges")->setVisible(false);
    separator(tools, "toolsDivider2")->setVisible(setup_.showLists || setup_.showAllow);
    QAction* lists = entry(tools, "toolsLists", "Lists...");
    lists->setVisible(bool(setup_.showLists));
    connect(lists, &QAction::triggered, this, [this] {
        if (setup_.showLists) setup_.showLists();
    });
    QAction* allow = entry(tools, "toolsAllow", "Allow...");
    allow->setVisible(bool(setup_.showAllow));
    connect(allow, &QAction::triggered, this, [this] {
        if (setup_.showAllow) setup_.showAllow();
    });
}

// --- status line and yields -----------------------------------------------------------

void ManagerWindow::setStatusText(const QString& text) {
    statusLine_->setText(text);
    Q_EMIT statusChanged(text);
}

QString ManagerWindow::statusText() const { return statusLine_->text(); }

void ManagerWindow::buildWorkProgress() {
    workProgress_ = new QWidget(centralWidget());
    workProgress_->setObjectName(QStringLiteral("workProgress"));
    auto* row = new QHBoxLayout(workProgress_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* bar = new QProgressBar(workProgress_);
    bar->setObjectName(QStringLiteral("workBar"));
    bar->setRange(0, 0); // busy: the work does not know its share done
    bar->setTextVisible(false);
    row->addWidget(bar, 1);
    workCancel_ = new QPushButton(QStringLiteral("Cancel"), workProgress_);
    workCancel_->setObjectName(QStringLiteral("workCancel"));
    workCancel_->setAutoDefault(false);
    row->addWidget(workCancel_);
    workProgress_->hide();
}

bool ManagerWindow::runWork(const std::function<void(WorkContext&)>& work) {
    // At the right end of the status line, over it: the list keeps its place.
    const QRect line = statusLine_->geometry();
    const int width = std::min(line.width(), twips(3600));
    workProgress_->setGeometry(line.right() + 1 - width, line.top(), width,
                               std::max(line.height(), workCancel_->sizeHint().height()));
    working_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{working_};
    return runWindowWork(
        [&](WorkContext& context) {
            if (workBegins) workBegins();
            work(context);
        },
        setup_.throttle != nullptr, workProgress_, workCancel_, progressAfterMs);
}

void ManagerWindow::setStatus(std::string_view text) {
    setStatusText(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}

void ManagerWindow::yield() {
    if (setup_.yield)
        setup_.yield();
    else
        QCoreApplication::processEvents();
    if (setup_.throttle) setup_.throttle->turned();
}

LocalTime ManagerWindow::now() { return clock ? clock() : systemLocalTime(); }

// --- window behaviour -------------------------------------------------------------------

void ManagerWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Maximised too: a list left at its old size would leave most of the window empty.
    if (windowState() & Qt::WindowMinimized) return;
    const QSize outer = frameGeometry().size();
    const int width = outer.width() - twips(240);
    const int height = outer.height() - twips(1215);
    // A size the control cannot take (a tiny window) is skipped.
    if (width > 0) {
        rangeList_->resize(width, rangeList_->height());
        statusLine_->resize(width, statusLine_->height());
    }
    if (height > 0) rangeList_->resize(rangeList_->width(), height);
}

void ManagerWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    sizeColumnsOnce();
}

void ManagerWindow::sizeColumnsOnce() {
    // Once only: after that the widths are the user's.
    if (columnsSized_ || !isVisible() || !rangeList_->isVisible() || model_->rowCount() == 0) return;
    columnsSized_ = true;
    // A sample of rows (the first ones and some spread over the list) stands for all of
    // them, so a million rows cost no more than a hundred.
    const int rows = model_->rowCount();
    std::vector<int> sample;
    for (int r = 0; r < std::min(rows, 100); ++r) sample.push_back(r);
    for (int k = 1; k <= 100 && rows > 100; ++k) sample.push_back(static_cast<int>(static_cast<long long>(rows - 1) * k / 100));
    const QFontMetrics cells(rangeList_->font());
    const QFontMetrics header(rangeList_->horizontalHeader()->font());
    const int pad = 2 * rangeList_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, rangeList_) + 12;
    QHeaderView* columns = rangeList_->horizontalHeader();
    for (int c = 0; c < model_->columnCount(); ++c) {
        int width = header.horizontalAdvance(model_->headerData(c, Qt::Horizontal).toString()) + pad + 8;
        for (const int r : sample)
            width = std::max(width, cells.horizontalAdvance(model_->data(model_->index(r, c)).toString()) + pad);
        columns->resizeSection(c, width);
    }
}

void ManagerWindow::closeEvent(QCloseEvent* event) {
    // The window lives as long as the program; closing only hides it.
    event->ignore();
    hide();
}

bool ManagerWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == rangeList_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        removeSelected();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- commands -------------------------------------------------------------------------------

void ManagerWindow::columnClick(int column) {
    if (working_) return;
    const int sortColumn = sortColumnForClick(column);
    // The copy is sorted on the worker; its order then replaces the table's in one step.
    // Rows replaced meanwhile (a new active list) are sorted again as they then are.
    for (int attempt = 0; attempt < 3; ++attempt) {
        RangeTable copy;
        takeSortState(copy, table_);
        if (!runWork([this, &copy, sortColumn](WorkContext& work) {
                copyLock_->copyInto(copy);
                copy.setSorted(false);
                copy.setSortColumn(sortColumn);
                copy.setSorted(true);
                work.stopIfCancelled();
            }))
            return; // cancelled: the order stays as it was
        if (table_.takeOrderFrom(copy)) return;
    }
    table_.setSorted(false);
    table_.setSortColumn(sortColumn);
    table_.setSorted(true);
}

int ManagerWindow::selectedRow() const {
    // A hidden list is being filled: what was selected before is on its way out.
    if (!table_.visible()) return -1;
    const QModelIndexList rows = rangeList_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void ManagerWindow::removeSelected() {
    if (working_) return;
    const int row = selectedRow();
    if (row < 0) return;
    table_.removeAt(static_cast<std::size_t>(row) + 1);
}

void ManagerWindow::markRow(std::size_t pos) {
    if (pos < 1 || pos > table_.count()) return;
    const QModelIndex index = model_->index(static_cast<int>(pos - 1), 0);
    rangeList_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    model_->setFoundRow(index.row());
    rangeList_->scrollTo(index);
}

bool ManagerWindow::importFile(const QString& path, int progressLines) {
    if (working_) return false;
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
    // The rows are read and sorted into a table of their own on the worker, which then takes
    // the table's place whole; until then the guard blocks with the rows it had.
    const std::filesystem::path file = fsPath(path);
    const std::string shownName = QDir::toNativeSeparators(path).toLocal8Bit().toStdString();
    RangeTable fresh;
    fresh.setSortColumn(table_.sortColumn());
    ImportResult read;
    const bool finished = runWork([&](WorkContext& work) {
        ForwardingHost host(*this, work, {});
        HideWithFill hide(fresh, table_, work);
        read = importRows(fresh, file, shownName, progressLines, host);
        if (read.opened) fresh.setSorted(true);
        work.stopIfCancelled();
    });
    if (!finished) {
        // Cancelled: the table stays as it was.
        table_.setVisible(true);
        setStatus(idleStatus(table_.count()));
        return false;
    }
    if (!read.opened) {
        // The rows go before the file is opened, as a load does; the status line says why.
        table_.clear();
        return true;
    }
    fresh.setVisible(table_.visible());
    table_.swapRows(fresh);
    endImport(table_, read, *this, false);
    return true;
}

void ManagerWindow::openListFile() {
    if (working_) return;
    // The table is the one the guard blocks with: it is emptied only once a file was
    // chosen, so a cancelled question changes nothing.
    const QString path =
        openDialog ? openDialog()
                   : fileDialog_.showOpen(this, QStringLiteral("Loading Thornset.p2p Format File"), QString(),
                                          kAllFilesFilter, 0);
    if (path.isEmpty()) return;
    importFile(path, kOpenProgressLines);
}

void ManagerWindow::importActive() {
    if (working_) return;
    if (!importFile(QDir(setup_.programFolder).filePath(kBlocklistFileName), kImportActiveProgressLines)) return;
    if (setup_.dropWaitingList) setup_.dropWaitingList();
    tableMatchesFile();
}

void ManagerWindow::exportEntry(const QString& code, const QString& title) {
    if (working_) return;
    const QString path = saveDialog(kAllFilesFilter, QString(), title);
    if (path.isEmpty()) return;
    exportAway(code, path, {});
}

std::optional<ExportOutcome> ManagerWindow::exportAway(const QString& code, const QString& path, WriteOptions options) {
    // The export writes a copy of the rows as they stand now, on the worker.
    const LocalTime time = now();
    const std::string format = code.toStdString();
    const std::string file = QFile::encodeName(path).toStdString();
    FileOps& files = fileOps();
    ExportOutcome outcome = ExportOutcome::Failed;
    const bool finished = runWork([&](WorkContext& work) {
        RangeTable copy;
        copyLock_->copyInto(copy);
        ForwardingHost host(*this, work, time);
        outcome = exportList(format, file, copy, files, host, options);
    });
    if (finished) return outcome;
    // Cancelled: the target keeps its old content.
    setStatus(idleStatus(table_.count()));
    return std::nullopt;
}

FileOps& ManagerWindow::fileOps() const { return setup_.files ? *setup_.files : platform::systemFileOps(); }

void ManagerWindow::showUseList() {
    if (working_) return;
    useListDialog()->showCentred();
}

void ManagerWindow::useListConfirmed() {
    // The export yields: a second "Yes" meanwhile must not start a second write.
    if (usingList_ || working_) return;
    if (setup_.listUpdateRunning && setup_.listUpdateRunning()) {
        // The running update writes thornset.p2p when it ends and would replace this list:
        // the list is written after it, and then taken into the user's own list by the build.
        useListDialog()->close();
        if (useListQueued_) return;
        useListQueued_ = true;
        setStatus("Status: USE LIST WAITS FOR THE LIST UPDATE...");
        QTimer::singleShot(kUseListRetryMs, this, &ManagerWindow::retryQueuedUseList);
        return;
    }
    usingList_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{usingList_};
    UseListDialog* dialog = useListDialog();
    if (table_.count() == 0) {
        // Writing an empty list would delete the active blocklist, and the program
        // would refuse to start without it.
        message(QStringLiteral("An empty list cannot be used. The active blocklist was not changed."));
        dialog->close();
        return;
    }
    const QString path = QDir(setup_.programFolder).filePath(kBlocklistFileName);
    if (setup_.useListWithLists && setup_.listsInUse && setup_.listsInUse()) {
        // The build makes thornset.p2p; the user's own list keeps the rows as typed.
        const bool built = setup_.useListWithLists(table_, askAllowRemoved);
        if (!built)
            message(QStringLiteral("The blocklist %1 could not be opened after it was built. Blocking goes on with "
                                   "the ranges the list holds now.")
                        .arg(QDir::toNativeSeparators(path)));
        dialog->close();
        return;
    }
    // The file the program cannot start without: synced to disk before it replaces the old one.
    const std::optional<ExportOutcome> written = exportAway(QStringLiteral("tq"), path, {.sync = true});
    if (!written) {
        // Cancelled: nothing was written, so nothing is reloaded.
        dialog->close();
        return;
    }
    if (*written == ExportOutcome::Failed) {
        // A partial file must not replace the table the guard is using.
        message(QStringLiteral("The list could not be written to %1, so it was not reloaded. %2")
                    .arg(QDir::toNativeSeparators(path), statusText()));
        dialog->close();
        return;
    }
    // The file now holds what the table shows: no draft is left to protect.
    tableMatchesFile();
    const bool opened = setup_.reload ? setup_.reload() : true;
    if (!opened)
        message(QStringLiteral("The blocklist %1 could not be opened after it was written. Blocking goes on with "
                               "the ranges the list holds now.")
                    .arg(QDir::toNativeSeparators(path)));
    dialog->close();
}

void ManagerWindow::retryQueuedUseList() {
    if (working_ || (setup_.listUpdateRunning && setup_.listUpdateRunning())) {
        QTimer::singleShot(kUseListRetryMs, this, &ManagerWindow::retryQueuedUseList);
        return;
    }
    useListQueued_ = false;
    useListConfirmed();
}

void ManagerWindow::removeDuplicatesCommand() {
    if (working_) return;
    removeDuplicates(table_, *this);
}

void ManagerWindow::searchCommand(bool next, const SearchQuery& query, SearchView& view) {
    if (working_) return;
    // The scan reads a copy of the rows in the order shown, on the worker.
    const std::size_t selected = view.selectedPosition();
    std::size_t position = searchPosition;
    runWork([&](WorkContext& work) {
        RangeTable copy;
        copyLock_->copyInto(copy);
        PostingSearchView posting(view, work, selected);
        const QtTextLowering lowering;
        if (next)
            findNext(copy, position, query, lowering, posting);
        else
            findFirst(copy, position, query, lowering, posting);
    });
    searchPosition = position;
}

bool ManagerWindow::excludeCommand(std::int64_t address) {
    if (working_) return false;
    // The copy is edited on the worker and then takes the table's place whole. Rows
    // replaced meanwhile (a new active list) are edited again as they then are.
    for (int attempt = 0; attempt < 3; ++attempt) {
        RangeTable copy;
        takeSortState(copy, table_);
        const std::uint64_t revision = table_.contentRevision();
        if (!runWork([this, &copy, address](WorkContext& work) {
                copyLock_->copyInto(copy);
                excludeAddress(copy, address);
                work.stopIfCancelled();
            }))
            return false;
        if (table_.contentRevision() != revision) continue;
        // No row held the address: the table (and its selection) stays.
        if (copy.contentRevision() != revision) table_.swapRows(copy);
        setStatus(excludedStatus(table_.count()));
        return true;
    }
    excludeAddress(table_, address);
    setStatus(excludedStatus(table_.count()));
    return true;
}

void ManagerWindow::mergeOverlappingCommand() {
    if (working_) return;
    setStatusText(QStringLiteral("Status: MERGING..."));
    const std::size_t rows = mergeOverlapping(table_);
    setStatus(idleStatus(rows));
}

// --- dialogs, made on first use ---------------------------------------------------------------

SearchDialog* ManagerWindow::searchDialog() {
    if (!searchDialog_) searchDialog_ = new SearchDialog(*this);
    return searchDialog_;
}
AddRangeDialog* ManagerWindow::addRangeDialog() {
    if (!addRangeDialog_) addRangeDialog_ = new AddRangeDialog(*this);
    return addRangeDialog_;
}
UseListDialog* ManagerWindow::useListDialog() {
    if (!useListDialog_) useListDialog_ = new UseListDialog(*this);
    return useListDialog_;
}
ExcludeDialog* ManagerWindow::excludeDialog() {
    if (!excludeDialog_) excludeDialog_ = new ExcludeDialog(*this);
    return excludeDialog_;
}

} // namespace tq
