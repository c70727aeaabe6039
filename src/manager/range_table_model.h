#pragma once

#include <QAbstractTableModel>
#include <QPersistentModelIndex>

#include "core/range_table.h"

namespace tq {

// What the manager's list shows: the active RangeTable itself, cells formatted on demand.
// The table's notifications map one to one onto the model's; while the table's
// visible flag is off (a load) the model sits inside one reset and forwards nothing.
// A re-sort is a layout change that carries selection and the found row along.
class RangeTableModel final : public QAbstractTableModel, private TableListener {
    Q_OBJECT
public:
    explicit RangeTableModel(RangeTable& table, QObject* parent = nullptr);
    ~RangeTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    RangeTable& table() const { return table_; }

    // The row a search found is drawn in red; at most one.
    void setFoundRow(int row);
    void clearFound();
    int foundRow() const { return found_.isValid() ? found_.row() : -1; }

private:
    void beforeReset() override;
    void afterReset() override;
    void beforeInsert(std::size_t first, std::size_t count) override;
    void afterInsert() override;
    void beforeRemove(std::size_t first, std::size_t count) override;
    void afterRemove() override;
    void beforeReorder() override;
    void afterReorder() override;
    void fieldChanged(std::size_t pos, Column column) override;
    void visibleChanged(bool visible) override;

    // Enough of a row to find it again after a re-sort.
    struct RowPrint {
        std::int64_t start = 0, end = 0, size = 0;
        std::string name, first, last;
    };
    RowPrint printOf(std::size_t pos) const;
    void repaintRow(int row);
    bool matches(std::size_t pos, const RowPrint& p) const;

    RangeTable& table_;
    bool frozen_ = false; // inside the reset of a load
    QPersistentModelIndex found_;
    QModelIndexList movingFrom_;
    std::vector<int> movingRows_;
    std::vector<RowPrint> movingPrints_;
};

} // namespace tq
