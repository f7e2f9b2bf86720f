#pragma once
// The Qt table model behind GridView: it holds the last GridSnapshot shown and,
// given the next one, tells its views only what changed (the cells, the header
// sections), or resets them when the size changed. Row 0 of the snapshot is the
// header; model row r is snapshot row r + 1. GUI thread only.
#include <QAbstractTableModel>

#include "qbx/apps/grid_model.h"

namespace qbx::apps {

class GridTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit GridTableModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  // Takes the next snapshot and signals what differs from the last one.
  void Show(GridSnapshot next);
  std::uint64_t ShownVersion() const { return shown_.version; }

 private:
  void SignalChangedCells(const GridSnapshot& next);

  GridSnapshot shown_;
};

}  // namespace qbx::apps
