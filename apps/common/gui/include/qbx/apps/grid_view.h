#pragma once
// The grid control of the programs: a QTableView over a GridTableModel that
// shows a GridModel. Row 0 of the model is the header; the view takes a
// snapshot on a GUI-thread timer and its table model signals only the cells
// that changed. Cell operations go to the GridModel, so workers and the GUI use
// the same calls.
#include <QTableView>
#include <QTimer>
#include <map>
#include <memory>

#include "qbx/apps/grid_model.h"
#include "qbx/apps/grid_table_model.h"

namespace qbx::apps {

class GridView : public QTableView {
  Q_OBJECT

 public:
  explicit GridView(std::shared_ptr<GridModel> model, QWidget* parent = nullptr,
                    int refreshMs = 250);

  GridModel& Model() { return *model_; }
  std::shared_ptr<GridModel> SharedModel() const { return model_; }
  const GridTableModel& TableModel() const { return table_; }

  // Grid operations, as the programs use them.
  void SetColWidthTwips(int col, int twips);  // pixels = twips x logical DPI / 1440
  int ColWidthTwips(int col) const;
  void SetTextMatrix(int row, int col, const std::string& text) { model_->SetText(row, col, text); }
  std::string TextMatrix(int row, int col) const { return model_->Text(row, col); }
  int GridRows() const { return model_->Rows(); }
  int GridCols() const { return model_->Cols(); }
  void SetCellAlignment(int row, int col, int alignment) {
    model_->SetAlignment(row, col, alignment);
  }
  void SetCellBackground(int row, int col, std::uint32_t colourBgr) {
    model_->SetBackground(row, col, colourBgr);
  }
  void AllowUserResizing(bool allow);
  void ClearGrid() { model_->Clear(); }

  // Copies the model into the view now (the timer does it otherwise).
  void Refresh();

  // The shown grid's rows (header excluded) and columns.
  int rowCount() const { return table_.rowCount(); }
  int columnCount() const { return table_.columnCount(); }

 private:
  void ApplyWidths(int first, int last);

  std::shared_ptr<GridModel> model_;
  GridTableModel table_;
  std::map<int, int> twips_;  // widths asked for, kept for columns still to come
  QTimer timer_;
};

// 0x00BBGGRR, the form colours are kept in.
QColor ColorFromBgr(std::uint32_t bgr);

}  // namespace qbx::apps
