/*
 * Turns the search boxes into a HistoryRequest, hands it to a worker and paints the answer that
 * comes back. search() keeps a copy of the request in asked_ and its serial in pending_; the
 * answer is queued to the window thread, where showAnswer() drops it unless the serial still
 * matches. An accepted answer is moved into shown_, which then feeds the table model, chart, top
 * lists, row menus and CSV export, so these describe the same query. Rows are addressed by
 * position in shown_, which means the views must keep its order and shown_.rows may change only
 * inside a model reset.
 */
#include "app/history_window.h"

#include <QAbstractTableModel>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "core/ip_address.h"
#include "platform/file_ops.h"
#include "widgets/twips_fit.h"

namespace tq {

namespace {

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

// One entry of the time box. lengthMs counts back from the moment of the search, so "Last day"
// means the past 24 hours and not the calendar day.
struct SpanChoice {
    HistorySpan span;
    const char* caption;
    std::int64_t lengthMs; // 0: everything
};
// Must stay in the order of HistorySpan: search() and bucketFor() use the enum value as an index
// here, and the time box uses it as its item index.
constexpr std::array<SpanChoice, 6> kSpans{{
    {HistorySpan::LastHour, "Last hour", kHourMs},
    {HistorySpan::LastDay, "Last day", kDayMs},
    {HistorySpan::LastWeek, "Last week", 7 * kDayMs},
    {HistorySpan::LastMonth, "Last month", 30 * kDayMs},
    {HistorySpan::LastYear, "Last year", 365 * kDayMs},
    {HistorySpan::Everything, "Everything", 0},
}};

// The order is both the column order on screen and the field order of the CSV file. kHeaders must
// follow it, and kColumns must stay last because it serves as the count.
enum Column { Time, Direction, Protocol, Remote, Local, Process, Range, List, Count, kColumns };
constexpr std::array<const char*, kColumns> kHeaders{
    "Time", "Direction", "Protocol", "Remote address", "Local address", "Process", "Range", "List", "Count"};

QString text(const std::string& s) { return QString::fromStdString(s); }

// Only when address and port are both 0 does the cell stay empty; if just one of them is 0, both
// are still written out.
QString endpoint(std::uint32_t address, int port) {
    if (address == 0 && port == 0) return {};
    return text(addressText(address)) + u':' + QString::number(port);
}

// An invalid zone is the agreed sign for local time, so it is tested here before it reaches
// QDateTime.
QString timeText(std::int64_t ms, const QTimeZone& zone) {
    const QDateTime t = zone.isValid() ? QDateTime::fromMSecsSinceEpoch(ms, zone) : QDateTime::fromMSecsSinceEpoch(ms);
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The one place where a field becomes text: the table, its tooltips and the CSV export all call
// it, so a change of format here changes the exported file too.
QString cell(const history::Refusal& r, int column, const QTimeZone& zone) {
    switch (column) {
    case Time: return timeText(r.timeMs, zone);
    // Two outcomes only: whatever is not exactly "in" is shown as "out", an empty direction
    // included.
    case Direction: return r.dir == "in" ? QStringLiteral("in") : QStringLiteral("out");
    case Protocol: return text(r.proto);
    case Remote: return endpoint(r.remoteAddr, r.remotePort);
    case Local: return endpoint(r.localAddr, r.localPort);
    case Process:
        // Pid 0 stands for no known pid, so the name appears alone. With pid 42 and no name the
        // cell reads "pid 42"; with the name curl it reads "curl (42)".
        if (r.pid == 0) return text(r.comm);
        if (r.comm.empty()) return QStringLiteral("pid %1").arg(r.pid);
        return QStringLiteral("%1 (%2)").arg(text(r.comm)).arg(r.pid);
    case Range: return text(r.name);
    case List: return text(r.list);
    case Count: return QString::number(r.count);
    default: return {};
    }
}

// Four decimal fields of 0 to 255, nothing else.
std::optional<std::uint32_t> strictAddress(const QString& typed) {
    // Splitting keeps empty parts, so "1..2.3" gives four fields of which one is empty, and the
    // loop rejects it. An empty text gives one field and fails the count.
    const QStringList fields = typed.trimmed().split(u'.');
    if (fields.size() != 4) return std::nullopt;
    std::uint32_t value = 0;
    for (const QString& f : fields) {
        // At most three digits means toUInt() below cannot overflow. Leading zeros pass and are
        // read as decimal, so "007" is 7.
        if (f.isEmpty() || f.size() > 3) return std::nullopt;
        for (const QChar c : f)
            if (c < u'0' || c > u'9') return std::nullopt;
        const uint part = f.toUInt();
        if (part > 255) return std::nullopt;
        value = value << 8 | part;
    }
    return value;
}

} // namespace

std::filesystem::path historyFileIn(const QString& programFolder) {
    return std::filesystem::path(QFile::encodeName(QDir(programFolder).filePath(QStringLiteral("history.sqlite")))
                                     .toStdString());
}

// The rows of the newest answer, formatted when a cell is drawn.
class HistoryTableModel final : public QAbstractTableModel {
public:
    // Keeps a reference to the vector itself, not to its buffer, so assigning new contents to the
    // window's shown_ leaves the reference valid. The zone is copied and stays as it was at
    // construction.
    HistoryTableModel(const std::vector<history::Refusal>& rows, const QTimeZone& zone, QObject* parent)
        : QAbstractTableModel(parent), rows_(rows), zone_(zone) {}
    // Replaces the rows behind the model.
    template <typename Change>
    void reset(Change change) {
        // The change has to run between these two calls: views then drop their old indexes and
        // read the row count afresh. Rows swapped outside them would leave views holding positions
        // that may no longer exist.
        beginResetModel();
        change();
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        // A valid parent means a cell, and cells have no children in a flat table; returning the
        // row count there would make it look like a tree.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumns; }
    QVariant data(const QModelIndex& index, int role) const override {
        // The upper bound is checked against the current rows, so an index from a longer, earlier
        // answer yields an empty value and does not read past the vector.
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const history::Refusal& r = rows_[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole) return cell(r, index.column(), zone_);
        if (role == Qt::ToolTipRole && (index.column() == Range || index.column() == Process))
            return cell(r, index.column(), zone_);
        if (role == Qt::TextAlignmentRole && index.column() == Count)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumns)
            return QString::fromLatin1(kHeaders[static_cast<std::size_t>(section)]);
        return {};
    }

private:
    const std::vector<history::Refusal>& rows_;
    QTimeZone zone_;
};

HistoryWindow::HistoryWindow(Setup setup, QWidget* parent) : QWidget(parent, Qt::Window), setup_(std::move(setup)) {
    setObjectName(QStringLiteral("historyWindow"));
    setWindowTitle(QStringLiteral("History"));
    if (!setup_.icon.isNull()) setWindowIcon(setup_.icon);
    // The widgets come before the worker because showAnswer() writes to them without null checks.
    buildContents();
    HistoryWorker::Answerer answerer = setup_.answerer ? setup_.answerer : storeAnswerer(setup_.database);
    // The answer comes back on the window thread; the window drops it when a newer query was asked.
    worker_ = std::make_unique<HistoryWorker>(std::move(answerer), [this](HistoryAnswer answer) {
        // Copies of the queued functor share this one answer, so its rows are not copied along;
        // showAnswer() receives them by move.
        auto shared = std::make_shared<HistoryAnswer>(std::move(answer));
        // Passing this as the context makes Qt discard a call still queued when the window is
        // destroyed.
        QMetaObject::invokeMethod(this, [this, shared] { showAnswer(std::move(*shared)); }, Qt::QueuedConnection);
    });
    const QFontMetrics fm(font());
    resize(fm.averageCharWidth() * 175, fm.lineSpacing() * 48);
}

HistoryWindow::~HistoryWindow() {
    // The worker's last delivery needs this window whole.
    worker_.reset();
}

void HistoryWindow::buildContents() {
    auto* layout = new QVBoxLayout(this);

    auto* searchRow = new QHBoxLayout;
    // Makes one caption and edit pair in the search row. Return in any of the boxes starts the
    // search, just as the button does.
    const auto box = [&](const QString& caption, const QString& name, const QString& hint) {
        auto* label = new QLabel(caption, this);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setPlaceholderText(hint);
        edit->setClearButtonEnabled(true);
        label->setBuddy(edit);
        searchRow->addWidget(label);
        searchRow->addWidget(edit, 1);
        connect(edit, &QLineEdit::returnPressed, this, [this] { search(); });
        return edit;
    };
    addressBox_ = box(QStringLiteral("&Address:"), QStringLiteral("addressBox"), QStringLiteral("any"));
    rangeBox_ = box(QStringLiteral("&Range name:"), QStringLiteral("rangeBox"), QStringLiteral("any part"));
    processBox_ = box(QStringLiteral("&Process:"), QStringLiteral("processBox"), QStringLiteral("any"));
    auto* spanLabel = new QLabel(QStringLiteral("&Time:"), this);
    spanBox_ = new QComboBox(this);
    spanBox_->setObjectName(QStringLiteral("spanBox"));
    // The enum value travels as item data, which search() reads back. Nothing is connected to a
    // change of the time box, so a new span takes effect with the next search.
    for (const SpanChoice& s : kSpans) spanBox_->addItem(QString::fromLatin1(s.caption), static_cast<int>(s.span));
    spanBox_->setCurrentIndex(static_cast<int>(HistorySpan::LastDay));
    spanLabel->setBuddy(spanBox_);
    searchRow->addWidget(spanLabel);
    searchRow->addWidget(spanBox_);
    searchButton_ = new QPushButton(QStringLiteral("&Search"), this);
    searchButton_->setObjectName(QStringLiteral("searchButton"));
    searchButton_->setDefault(true);
    connect(searchButton_, &QPushButton::clicked, this, [this] { search(); });
    searchRow->addWidget(searchButton_);
    exportButton_ = new QPushButton(QStringLiteral("&Export CSV\u2026"), this);
    exportButton_->setObjectName(QStringLiteral("exportButton"));
    connect(exportButton_, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"),
                                                          QStringLiteral("history.csv"),
                                                          QStringLiteral("CSV files (*.csv);;All files (*)"));
        // A cancelled dialog gives an empty name, and then nothing is written and the message line
        // stays as it is.
        if (!file.isEmpty()) exportCsv(file);
    });
    searchRow->addWidget(exportButton_);
    // Each caption whole, whatever the style's own idea of a button's width.
    for (QPushButton* button : {searchButton_, exportButton_}) button->setMinimumWidth(textNeed(button, 0).width());
    layout->addLayout(searchRow);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("messageLine"));
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message_);

    auto* split = new QSplitter(Qt::Vertical, this);
    table_ = new QTableView(split);
    table_->setObjectName(QStringLiteral("historyTable"));
    // The model reads shown_.rows directly. It belongs to the table view, so the window keeps only
    // a plain pointer.
    model_ = new HistoryTableModel(shown_.rows, setup_.zone, table_);
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).lineSpacing() + 6);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = table_->indexAt(at);
        if (index.isValid()) popUp(menuForRow(index.row()), table_, at);
    });

    auto* lower = new QWidget(split);
    auto* lowerRow = new QHBoxLayout(lower);
    lowerRow->setContentsMargins(0, 0, 0, 0);
    chart_ = new QChart;
    chart_->legend()->hide();
    chart_->setMargins(QMargins(4, 4, 4, 4));
    series_ = new QLineSeries;
    series_->setObjectName(QStringLiteral("refusalSeries"));
    // The chart takes over the series here and the axes below. Attaching works only once both
    // belong to the chart, so attachAxis() has to come last.
    chart_->addSeries(series_);
    // Neither axis is kept as a member; fillChart() finds them again by type, so a second axis of
    // either type would be set up by it as well.
    auto* timeAxis = new QDateTimeAxis;
    auto* countAxis = new QValueAxis;
    countAxis->setLabelFormat(QStringLiteral("%d"));
    chart_->addAxis(timeAxis, Qt::AlignBottom);
    chart_->addAxis(countAxis, Qt::AlignLeft);
    series_->attachAxis(timeAxis);
    series_->attachAxis(countAxis);
    chartView_ = new QChartView(chart_, lower);
    chartView_->setObjectName(QStringLiteral("chartView"));
    chartView_->setRenderHint(QPainter::Antialiasing);
    chartView_->setMinimumHeight(QFontMetrics(font()).lineSpacing() * 14);
    lowerRow->addWidget(chartView_, 4);

    const std::array<QString, 3> titles{QStringLiteral("Top ranges"), QStringLiteral("Top addresses"),
                                        QStringLiteral("Top processes")};
    const std::array<QString, 3> keys{QStringLiteral("Range"), QStringLiteral("Address"), QStringLiteral("Process")};
    const std::array<QString, 3> names{QStringLiteral("topRanges"), QStringLiteral("topAddresses"),
                                       QStringLiteral("topProcesses")};
    // The positions are fixed: 0 ranges, 1 addresses, 2 processes. showAnswer() and the accessors
    // rely on them.
    for (std::size_t i = 0; i < 3; ++i) {
        auto* group = new QGroupBox(titles[i], lower);
        auto* groupLayout = new QVBoxLayout(group);
        auto* top = new QTableWidget(0, 2, group);
        top->setObjectName(names[i]);
        top->setHorizontalHeaderLabels({keys[i], QStringLiteral("Refusals")});
        top->verticalHeader()->hide();
        top->setEditTriggers(QAbstractItemView::NoEditTriggers);
        top->setSelectionBehavior(QAbstractItemView::SelectRows);
        top->setWordWrap(false);
        top->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        top->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        top->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).lineSpacing() + 4);
        groupLayout->addWidget(top);
        lowerRow->addWidget(group, i == 0 ? 3 : 2); // range names are the longest keys
        topTables_[i] = top;
    }
    topTables_[1]->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(topTables_[1], &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = topTables_[1]->indexAt(at);
        if (index.isValid()) popUp(menuForTopAddress(index.row()), topTables_[1], at);
    });
    split->addWidget(table_);
    split->addWidget(lower);
    // The factors go by position in the splitter: 0 is the refusal table, 1 the chart with the top
    // lists, sharing extra height 3 to 2.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);
}

std::int64_t HistoryWindow::now() const {
    if (setup_.nowMs) return setup_.nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t HistoryWindow::bucketFor(HistorySpan span) {
    const auto& choice = kSpans[static_cast<std::size_t>(span)];
    // The zero test comes first because "Everything" has length 0 and would otherwise pass as
    // short. A day (86,400,000 ms) is within 172,800,000 and gets hours; a week (604,800,000) gets
    // days.
    return choice.lengthMs != 0 && choice.lengthMs <= 2 * kDayMs ? kHourMs : kDayMs;
}

void HistoryWindow::present() {
    if (isMinimized()) showNormal();
    else show();
    raise();
    activateWindow();
    // Searching again moves the time span up to the present moment. If the address box holds a bad
    // address, the earlier rows stay on screen beneath the error.
    search();
}

bool HistoryWindow::search() {
    HistoryRequest request;
    if (const QString typed = addressBox_->text().trimmed(); !typed.isEmpty()) {
        const auto address = strictAddress(typed);
        if (!address) {
            message_->setText(QStringLiteral("\u201c%1\u201d is not an IPv4 address (four numbers of 0 to 255 "
                                             "with dots between, such as 198.18.0.7).")
                                  .arg(typed));
            // Leaves before pending_ and asked_ are touched, so a query already under way still
            // gets its answer shown.
            return false;
        }
        request.query.remoteAddr = *address;
    }
    request.query.nameContains = rangeBox_->text().trimmed().toStdString();
    request.query.comm = processBox_->text().trimmed().toStdString();
    request.query.limit = setup_.rowLimit;
    const auto span = static_cast<HistorySpan>(spanBox_->currentData().toInt());
    const auto& choice = kSpans[static_cast<std::size_t>(span)];
    // The clock is read once so that both ends of the span are measured from the same instant.
    const std::int64_t at = now();
    // "Everything" leaves sinceMs unset, and fillChart() then starts at the first bucket of the
    // answer.
    if (choice.lengthMs != 0) request.query.sinceMs = at - choice.lengthMs;
    // One past the present moment, as the end is taken as exclusive; fillChart() takes the 1 off
    // again.
    request.query.untilMs = at + 1;
    request.bucketMs = bucketFor(span);
    // Copied before the request is moved to the worker below, since the chart needs its bounds and
    // bucket width when the answer arrives.
    asked_ = request;
    askedSpan_ = span;
    message_->setText(QStringLiteral("Searching\u2026"));
    // Even a very quick answer cannot overtake this assignment: it is queued to this same thread
    // and runs only after search() has returned to the event loop.
    pending_ = worker_->ask(std::move(request));
    return true;
}

void HistoryWindow::showAnswer(HistoryAnswer answer) {
    if (answer.serial != pending_) return; // a newer query was asked meanwhile
    pending_ = 0;
    // The old rows are replaced inside the reset, and from here on everything reads shown_, since
    // answer has been moved from.
    model_->reset([&] { shown_ = std::move(answer); });
    // An error outranks the row count, so a failed query is not reported as "No refusals match."
    if (!shown_.error.empty()) {
        message_->setText(text(shown_.error));
    } else if (shown_.rows.empty()) {
        message_->setText(QStringLiteral("No refusals match."));
    } else if (shown_.moreMatched) {
        message_->setText(QStringLiteral("The newest %1 refusals are shown; more matched.").arg(shown_.rows.size()));
    } else {
        message_->setText(shown_.rows.size() == 1 ? QStringLiteral("1 refusal matched.")
                                                  : QStringLiteral("%1 refusals matched.").arg(shown_.rows.size()));
    }
    table_->resizeColumnsToContents();
    // A long range name or process keeps the columns after it in view; its tooltip shows it whole.
    const int widest = QFontMetrics(table_->font()).averageCharWidth() * 28;
    // The last column is left out because it stretches to fill the rest of the view.
    for (int c = 0; c < kColumns - 1; ++c)
        if (table_->columnWidth(c) > widest) table_->setColumnWidth(c, widest);
    fillChart(shown_.buckets);
    fillTopTable(topTables_[0], shown_.topRanges);
    fillTopTable(topTables_[1], shown_.topAddresses);
    fillTopTable(topTables_[2], shown_.topProcesses);
    // Emitted last, so a receiver finds the table, chart and lists already filled.
    Q_EMIT answerShown();
}

// Draws one point per bucket from the span's first bucket to its last. It reads the bounds from
// asked_, which belongs to this answer because showAnswer() lets only the newest query through.
void HistoryWindow::fillChart(const std::vector<history::Bucket>& buckets) {
    const std::int64_t width = asked_.bucketMs;
    chart_->setTitle(width == kHourMs ? QStringLiteral("Refusals per hour") : QStringLiteral("Refusals per day"));
    // Buckets without refusals are missing from the answer: they are drawn as zero, over the whole span.
    const std::int64_t until = asked_.query.untilMs.value_or(now()) - 1;
    // With no start and no buckets the chart begins at its own end, which leaves a single bucket
    // with count 0.
    std::int64_t first = asked_.query.sinceMs.value_or(buckets.empty() ? until : buckets.front().startMs);
    // Both ends are rounded down to a multiple of the width since the epoch, so day buckets start
    // at midnight UTC. With hours, a start of 6,400,000 becomes 3,600,000 and an end of 10,000,000
    // becomes 7,200,000: two points for the last hour.
    first -= first % width;
    const std::int64_t last = until - until % width;
    QList<QPointF> points;
    std::int64_t most = 0;
    // Walks the answer once alongside the loop, which needs the buckets in ascending order. A
    // bucket counts only if its start equals a point exactly; one lying between two points is
    // passed over.
    auto next = buckets.begin();
    for (std::int64_t start = first; start <= last; start += width) {
        std::int64_t count = 0;
        while (next != buckets.end() && next->startMs < start) ++next;
        if (next != buckets.end() && next->startMs == start) count = next->count;
        most = std::max(most, count);
        points.append(QPointF(static_cast<double>(start), static_cast<double>(count)));
    }
    series_->replace(points);
    const auto axes = chart_->axes();
    for (QAbstractAxis* axis : axes) {
        if (auto* time = qobject_cast<QDateTimeAxis*>(axis)) {
            time->setFormat(width == kHourMs ? QStringLiteral("MM-dd HH:mm") : QStringLiteral("MM-dd"));
            time->setRange(QDateTime::fromMSecsSinceEpoch(first),
                           QDateTime::fromMSecsSinceEpoch(std::max(last, first + width)));
            time->setTickCount(5);
        } else if (auto* count = qobject_cast<QValueAxis*>(axis)) {
            // The top is at least 4, so an empty chart still has a height and small counts do not
            // get fractional steps under whole-number labels.
            count->setRange(0, static_cast<double>(std::max<std::int64_t>(most, 4)));
            count->applyNiceNumbers();
        }
    }
}

void HistoryWindow::fillTopTable(QTableWidget* table, const std::vector<history::TopRow>& rows) {
    // Cuts surplus rows or adds missing ones; setItem() then replaces what is left and deletes the
    // old items.
    table->setRowCount(static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = static_cast<int>(i);
        // The placeholder exists only in the cell. menuForTopAddress() goes back to the key in
        // shown_, so this text is never parsed as an address.
        const QString key = rows[i].key.empty() ? QStringLiteral("(unknown)") : text(rows[i].key);
        auto* item = new QTableWidgetItem(key);
        item->setToolTip(key); // a long range name shows whole here
        table->setItem(row, 0, item);
        auto* count = new QTableWidgetItem(QString::number(rows[i].count));
        count->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, 1, count);
    }
}

std::unique_ptr<QMenu> HistoryWindow::menuForRow(int row) {
    // The row number is used directly as an index into shown_.rows, which holds only while the
    // table is unsorted. Without an allow sink there is no menu.
    if (row < 0 || static_cast<std::size_t>(row) >= shown_.rows.size() || !setup_.allow) return nullptr;
    const history::Refusal& r = shown_.rows[static_cast<std::size_t>(row)];
    auto menu = std::make_unique<QMenu>(this);
    addAllowMenus(*menu, r.remoteAddr, text(r.name), setup_.allow);
    return menu;
}

std::unique_ptr<QMenu> HistoryWindow::menuForTopAddress(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= shown_.topAddresses.size() || !setup_.allow) return nullptr;
    // The key is text and has to be parsed back; an empty or otherwise unreadable one gives no
    // menu.
    const auto address = strictAddress(text(shown_.topAddresses[static_cast<std::size_t>(row)].key));
    if (!address) return nullptr;
    // The range's name as a refusal of the address shown has it, for the whole-range entries.
    QString name;
    const auto match = std::find_if(shown_.rows.begin(), shown_.rows.end(),
                                    [&](const history::Refusal& r) { return r.remoteAddr == *address; });
    // Rows are capped by the row limit while the top list may count more, so the address can be
    // absent from them; the name then stays empty.
    if (match != shown_.rows.end()) name = text(match->name);
    auto menu = std::make_unique<QMenu>(this);
    addAllowMenus(*menu, *address, name, setup_.allow);
    return menu;
}

void HistoryWindow::popUp(std::unique_ptr<QMenu> menu, QAbstractItemView* view, const QPoint& at) {
    if (!menu || menu->isEmpty()) return;
    // popup() returns at once, so a menu still held by the unique_ptr would be destroyed before it
    // could be used. Ownership passes to Qt, which deletes it on closing.
    QMenu* shown = menu.release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    // For item views the requested position is relative to the viewport, not to the whole widget
    // with its header, so the viewport does the mapping.
    shown->popup(view->viewport()->mapToGlobal(at));
}

QByteArray HistoryWindow::csvText(const std::vector<history::Refusal>& rows, const QTimeZone& zone) {
    // Every field quoted, quotes doubled: commas, quotes and line breaks in a name stay in their field.
    const auto field = [](const QString& value) {
        // replace() works in place, hence the copy. The name a "b", c becomes "a ""b"", c", and an
        // empty value becomes "".
        return u'"' + QString(value).replace(u'"', QStringLiteral("\"\"")) + u'"';
    };
    QString out;
    for (int c = 0; c < kColumns; ++c) {
        if (c > 0) out += u',';
        out += field(QString::fromLatin1(kHeaders[static_cast<std::size_t>(c)]));
    }
    out += QStringLiteral("\r\n");
    for (const history::Refusal& r : rows) {
        for (int c = 0; c < kColumns; ++c) {
            if (c > 0) out += u',';
            out += field(cell(r, c, zone));
        }
        out += QStringLiteral("\r\n");
    }
    return out.toUtf8();
}

bool HistoryWindow::exportCsv(const QString& file) {
    // Exports what is on screen, at most the row limit, even if the boxes have been edited since
    // or more refusals matched. The bytes need a name because the string_view passed below points
    // into them.
    const QByteArray bytes = csvText(shown_.rows, setup_.zone);
    FileOps& ops = setup_.files ? *setup_.files : platform::systemFileOps();
    std::string error;
    // The export holds the user's history: owner-only, as the database is.
    if (!writeFileAtomically(ops, QFile::encodeName(file).toStdString(),
                             std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                             {.ownerOnly = true}, &error)) {
        message_->setText(QStringLiteral("The export failed: %1").arg(QString::fromLocal8Bit(error)));
        return false;
    }
    // The file name is filled in last, so a percent sign and digit in it are not taken for a
    // placeholder.
    message_->setText(QStringLiteral("%1 rows exported to %2").arg(shown_.rows.size()).arg(file));
    return true;
}

} // namespace tq
