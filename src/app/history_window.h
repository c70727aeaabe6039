#pragma once

// The History window: searches the refusal history (address, a piece of the range's
// name, process, time span), shows the newest matching refusals, a chart of refusals
// over the span and the top ranges, addresses and processes, exports the rows shown as
// CSV, and offers the allow entries on a row. Every query runs on a worker thread.

#include <QIcon>
#include <QString>
#include <QTimeZone>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/allow_menu.h"
#include "app/history_worker.h"
#include "core/atomic_file.h"

class QAbstractItemView;
class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QLineEdit;
class QLineSeries;
class QMenu;
class QPushButton;
class QTableView;
class QTableWidget;

namespace tq {

class HistoryTableModel;

// The refusal history of a program folder: the guard writes it, the window reads it.
std::filesystem::path historyFileIn(const QString& programFolder);

enum class HistorySpan { LastHour, LastDay, LastWeek, LastMonth, LastYear, Everything };

class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    struct Setup {
        std::filesystem::path database{};
        QIcon icon{};
        FileOps* files = nullptr;               // how the export is written; none: the system's
        std::function<std::int64_t()> nowMs{};  // UTC milliseconds; none: the system clock
        QTimeZone zone{};                       // time texts; not valid: local time
        HistoryWorker::Answerer answerer{};     // how a query is answered; none: from the database
        AllowSink allow{};                      // the allow entries of the row menus; none: no entries
        std::size_t rowLimit = 1000;
    };
    explicit HistoryWindow(Setup setup, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    void setAllowSink(AllowSink allow) { setup_.allow = std::move(allow); }
    // Shows the window in front (restored when minimised) and searches again.
    void present();

    // The search of the boxes now: a bad address shows an error and asks nothing.
    // False when no query was asked.
    bool search();
    bool searching() const { return pending_ != 0; }
    // The rows shown to a CSV file through the atomic writer; a failure is reported in
    // the message line and the old file stays.
    bool exportCsv(const QString& file);
    // The CSV text of rows: a header line, then one line per row, every field quoted.
    static QByteArray csvText(const std::vector<history::Refusal>& rows, const QTimeZone& zone);

    // The menus the rows offer (null when there is nothing to offer).
    std::unique_ptr<QMenu> menuForRow(int row);
    std::unique_ptr<QMenu> menuForTopAddress(int row);

    // The bucket width the chart uses for a span: an hour up to two days, else a day.
    static std::int64_t bucketFor(HistorySpan span);

    const std::vector<history::Refusal>& rows() const { return shown_.rows; }
    QLineEdit* addressBox() const { return addressBox_; }
    QLineEdit* rangeBox() const { return rangeBox_; }
    QLineEdit* processBox() const { return processBox_; }
    QComboBox* spanBox() const { return spanBox_; }
    QPushButton* searchButton() const { return searchButton_; }
    QLabel* messageLine() const { return message_; }
    QTableView* table() const { return table_; }
    QLineSeries* chartSeries() const { return series_; }
    QChart* chart() const { return chart_; }
    QTableWidget* topRanges() const { return topTables_[0]; }
    QTableWidget* topAddresses() const { return topTables_[1]; }
    QTableWidget* topProcesses() const { return topTables_[2]; }

Q_SIGNALS:
    // An answer is on screen (rows, chart, lists or the error line).
    void answerShown();

private:
    void buildContents();
    void showAnswer(HistoryAnswer answer);
    void fillChart(const std::vector<history::Bucket>& buckets);
    void fillTopTable(QTableWidget* table, const std::vector<history::TopRow>& rows);
    void popUp(std::unique_ptr<QMenu> menu, QAbstractItemView* view, const QPoint& at);
    std::int64_t now() const;

    Setup setup_;
    std::unique_ptr<HistoryWorker> worker_;
    std::uint64_t pending_ = 0;          // serial of the query whose answer is awaited; 0: none
    HistoryRequest asked_;               // the request behind pending_ (or the last shown)
    HistorySpan askedSpan_ = HistorySpan::LastDay;
    HistoryAnswer shown_;

    QLineEdit* addressBox_ = nullptr;
    QLineEdit* rangeBox_ = nullptr;
    QLineEdit* processBox_ = nullptr;
    QComboBox* spanBox_ = nullptr;
    QPushButton* searchButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QLabel* message_ = nullptr;
    QTableView* table_ = nullptr;
    HistoryTableModel* model_ = nullptr;
    QChartView* chartView_ = nullptr;
    QChart* chart_ = nullptr;
    QLineSeries* series_ = nullptr;
    QTableWidget* topTables_[3] = {};
};

} // namespace tq
