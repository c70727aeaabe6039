/*
 * Presents a RangeTable to Qt views: cells are read from the table on demand, and the table's
 * before and after notifications become the matching model signals. Table positions count from 1
 * and model rows from 0, so crossing between them shifts by one. While frozen_ is set the model
 * sits in one open reset and drops the other notifications, because Qt's begin and end calls must
 * pair up. A re-sort takes two steps: beforeReorder records the content of the rows that
 * persistent indexes point at, and afterReorder finds that content again and moves the indexes.
 */
#include "manager/range_table_model.h"

#include <QColor>

#include "ui/range_columns.h"

#include <algorithm>
#include <limits>

namespace tq {

namespace {

// Qt counts rows in int, so a larger number is capped at the int maximum instead of turning
// negative in the cast.
int clampRows(std::size_t n) {
    return static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(std::numeric_limits<int>::max())));
}
} // namespace

RangeTableModel::RangeTableModel(RangeTable& table, QObject* parent) : QAbstractTableModel(parent), table_(table) {
    table_.addListener(this);
    // A table hidden before the model registered has already sent its notification, so the reset
    // is opened here; the later visibleChanged(true) closes it.
    if (!table_.visible()) visibleChanged(false);
}

RangeTableModel::~RangeTableModel() { table_.removeListener(this); }

int RangeTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : clampRows(table_.count());
}

int RangeTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant RangeTableModel::data(const QModelIndex& index, int role) const {
    // The sign is tested before the cast, since a negative row would become a huge unsigned
    // number.
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= table_.count()) return {};
    const auto pos = static_cast<std::size_t>(index.row()) + 1;
    if (role == Qt::DisplayRole) {
        // The buffer keeps its capacity between calls, so painting many cells rarely allocates. It
        // must be cleared first because appendField adds to what is there.
        thread_local std::string buf;
        buf.clear();
        table_.appendField(buf, pos, static_cast<Column>(index.column()));
        return QString::fromLocal8Bit(buf.data(), static_cast<qsizetype>(buf.size()));
    }
    if (role == Qt::ForegroundRole && found_.isValid() && found_.row() == index.row()) return QColor(255, 0, 0);
    return {};
}

QVariant RangeTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumnCount)
        return QString::fromLatin1(kColumnCaptions[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Callers may pass foundRow() unchecked: its -1 for "none" is dropped here.
void RangeTableModel::repaintRow(int row) {
    // Inside a load's reset the view learns everything at its end.
    if (frozen_ || row < 0 || row >= rowCount()) return;
    Q_EMIT dataChanged(index(row, 0), index(row, kColumnCount - 1), {Qt::ForegroundRole});
}

void RangeTableModel::setFoundRow(int row) {
    // The old row has to be read before found_ is replaced, or its red text would stay on screen.
    // A row out of range, such as -1, gives an invalid index and so just clears the mark.
    const int old = foundRow();
    found_ = frozen_ ? QPersistentModelIndex() : QPersistentModelIndex(index(row, 0));
    if (old != row) repaintRow(old);
    if (found_.isValid()) repaintRow(row);
}

void RangeTableModel::clearFound() {
    const int old = foundRow();
    found_ = QPersistentModelIndex();
    repaintRow(old);
}

void RangeTableModel::beforeReset() {
    if (!frozen_) beginResetModel();
}
void RangeTableModel::afterReset() {
    if (!frozen_) endResetModel();
}

void RangeTableModel::beforeInsert(std::size_t first, std::size_t count) {
    if (frozen_ || count == 0) return;
    // Qt wants zero-based rows with the last one included: first 3 and count 2 become rows 2 to 3.
    beginInsertRows({}, clampRows(first - 1), clampRows(first - 1 + count - 1));
}
void RangeTableModel::afterInsert() {
    if (!frozen_) endInsertRows();
}

void RangeTableModel::beforeRemove(std::size_t first, std::size_t count) {
    if (frozen_ || count == 0) return;
    beginRemoveRows({}, clampRows(first - 1), clampRows(first - 1 + count - 1));
}
void RangeTableModel::afterRemove() {
    if (!frozen_) endRemoveRows();
}

// The texts are copied, so the print keeps the old content while the table moves its rows.
RangeTableModel::RowPrint RangeTableModel::printOf(std::size_t pos) const {
    return {table_.startKeyNumber(pos), table_.endKeyNumber(pos), table_.sizeKeyNumber(pos),
            std::string(table_.text(pos, Column::Name)), std::string(table_.text(pos, Column::StartIp)),
            std::string(table_.text(pos, Column::EndIp))};
}

bool RangeTableModel::matches(std::size_t pos, const RowPrint& p) const {
    return table_.startKeyNumber(pos) == p.start && table_.endKeyNumber(pos) == p.end &&
           table_.sizeKeyNumber(pos) == p.size && table_.text(pos, Column::Name) == p.name &&
           table_.text(pos, Column::StartIp) == p.first && table_.text(pos, Column::EndIp) == p.last;
}

void RangeTableModel::beforeReorder() {
    if (frozen_) return;
    // This signal comes before the list is read, because views may create persistent indexes in
    // response to it.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The rows behind the persistent indexes (selection, current row, found row) are
    // recognised by their content afterwards; the table does not hand out its order.
    movingFrom_ = persistentIndexList();
    movingRows_.clear();
    movingPrints_.clear();
    for (const QModelIndex& i : movingFrom_) {
        // Several indexes can lie in one row, one per column, and share a print: rows 4, 4, 7 give
        // movingRows_ 4, 7.
        if (std::find(movingRows_.begin(), movingRows_.end(), i.row()) != movingRows_.end()) continue;
        movingRows_.push_back(i.row());
        movingPrints_.push_back(printOf(static_cast<std::size_t>(i.row()) + 1));
    }
}

void RangeTableModel::afterReorder() {
    if (frozen_) return;
    const std::size_t n = table_.count();
    // -1 marks a row not found yet, and `left` counts those. With recorded rows 2 and 5, if row 2
    // still matches and old row 5 is now first, the first pass leaves one to find and the scan
    // ends at position 1 with newRow 2, 0.
    std::vector<int> newRow(movingRows_.size(), -1);
    std::size_t left = 0;
    for (std::size_t k = 0; k < movingRows_.size(); ++k) {
        // Most re-sorts leave most rows where they were.
        const auto same = static_cast<std::size_t>(movingRows_[k]) + 1;
        if (same <= n && matches(same, movingPrints_[k]))
            newRow[k] = movingRows_[k];
        else
            ++left;
    }
    for (std::size_t pos = 1; pos <= n && left > 0; ++pos) {
        for (std::size_t k = 0; k < movingRows_.size(); ++k) {
            // The start number is a cheap filter before the full comparison with its texts.
            if (newRow[k] >= 0 || table_.startKeyNumber(pos) != movingPrints_[k].start) continue;
            if (!matches(pos, movingPrints_[k])) continue;
            // Rows with equal content must not share a target, so a position already taken is
            // passed over.
            if (std::find(newRow.begin(), newRow.end(), static_cast<int>(pos - 1)) != newRow.end()) continue;
            newRow[k] = static_cast<int>(pos - 1);
            --left;
            break;
        }
    }
    QModelIndexList to;
    to.reserve(movingFrom_.size());
    for (const QModelIndex& i : movingFrom_) {
        const auto k = static_cast<std::size_t>(std::find(movingRows_.begin(), movingRows_.end(), i.row()) - movingRows_.begin());
        // A row whose content is gone gets an invalid index, which removes it from the selection.
        to.push_back(newRow[k] >= 0 ? index(newRow[k], i.column()) : QModelIndex());
    }
    // found_ is a persistent index too and moves here with the others; this must happen before
    // layoutChanged tells the views to look again.
    changePersistentIndexList(movingFrom_, to);
    movingFrom_.clear();
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void RangeTableModel::fieldChanged(std::size_t pos, Column) {
    if (frozen_ || pos < 1 || pos > table_.count()) return;
    const int row = clampRows(pos - 1);
    // A key change may change the shown size as well.
    Q_EMIT dataChanged(index(row, 0), index(row, kColumnCount - 1), {Qt::DisplayRole});
}

// Acts on a real change only, so repeated calls open or close no second reset. The flag is cleared
// before endResetModel, so code reacting to the end of the reset can already use setFoundRow.
void RangeTableModel::visibleChanged(bool visible) {
    if (!visible && !frozen_) {
        beginResetModel();
        frozen_ = true;
    } else if (visible && frozen_) {
        frozen_ = false;
        endResetModel();
    }
}

} // namespace tq
