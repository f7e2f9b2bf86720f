#pragma once
// The grid control of the programs: a QTableWidget that shows a GridModel. Row 0
// of the model is the header; the view copies a snapshot on a GUI-thread timer
// and changes only the cells that changed. Cell operations go to the model, so
// workers and the GUI use the same calls.
#include <QTableWidget>
#include <QTimer>
#include <memory>

#include "qbx/apps/grid_model.h"

namespace qbx::apps {

class GridView : public QTableWidget {
  Q_OBJECT

 public:
  explicit GridView(std::shared_ptr<GridModel> model, QWidget* parent = nullptr,
                    int refreshMs = 250);

  GridModel& Model() { return *model_; }
  std::shared_ptr<GridModel> SharedModel() const { return model_; }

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

  // Copies the model into the widget now (the timer does it otherwise).
  void Refresh();

 private:
  std::shared_ptr<GridModel> model_;
  GridSnapshot shown_;
  QTimer timer_;
};

// 0x00BBGGRR, the form colours are kept in.
QColor ColorFromBgr(std::uint32_t bgr);

}  // namespace qbx::apps
