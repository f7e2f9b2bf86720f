// Texts the views must show whole however narrow their window or column: the
// status window wraps its lines at its width, and a grid cell whose column is
// too narrow for it shows its whole text as its tooltip.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHelpEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>
#include <memory>
#include <string>

#include "qbx/apps/grid_view.h"
#include "qbx/apps/status_log_view.h"

namespace qbx::apps {
namespace {

// Every line of the window lies within its viewport: nothing is off to the
// right, and nothing needs the horizontal scroll bar.
void ExpectShownWhole(QPlainTextEdit& window) {
  EXPECT_EQ(window.horizontalScrollBar()->maximum(), 0);
  QAbstractTextDocumentLayout* layout = window.document()->documentLayout();
  qreal widest = 0;
  QString widestText;
  for (QTextBlock block = window.document()->begin(); block.isValid(); block = block.next()) {
    layout->blockBoundingRect(block);  // lays the block out
    const QTextLayout* lines = block.layout();
    for (int i = 0; i < lines->lineCount(); ++i) {
      const QTextLine line = lines->lineAt(i);
      if (line.naturalTextWidth() <= widest) continue;
      widest = line.naturalTextWidth();
      widestText = block.text().mid(line.textStart(), line.textLength());
    }
  }
  EXPECT_LE(widest, window.viewport()->width()) << widestText.toStdString();
}

TEST(StatusLogView, WrapsLongLinesAtTheWindowWidth) {
  const std::string longest =
      "\"VH121032 - QBX Rigel/Sirius (and prior QBXs)\" nor \"VHQBXCSA - QBX Castor\" drivers are "
      "installed.";
  auto log = std::make_shared<StatusLog>();
  StatusLogView view(log);
  view.resize(300, 120);
  view.show();
  log->Show(longest);
  log->Show("Please install a set of QBX drivers and try again...");
  view.Refresh();
  QCoreApplication::processEvents();
  // Too long for one line of the window.
  ASSERT_GT(view.fontMetrics().horizontalAdvance(QString::fromStdString(longest)),
            view.viewport()->width());
  ExpectShownWhole(view);
  // Wrapping changes the lines on the screen, not the text.
  EXPECT_EQ(view.toPlainText().toStdString(), log->Text());
  EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
}

TEST(GridView, EveryCellShowsItsWholeTextAsItsTooltip) {
  const std::string vin = "1V9HT7A41RN204812";
  const std::string fault =
      "Engine Coolant Temperature/Data Valid But Above Normal Operating Range";
  auto model = std::make_shared<GridModel>(1, 3);
  GridView view(model);
  view.SetColWidthTwips(0, 600);
  view.SetColWidthTwips(1, 900);
  view.SetColWidthTwips(2, 1300);
  const int widths[] = {view.columnWidth(0), view.columnWidth(1), view.columnWidth(2)};
  model->SetText(0, 1, "Controller Name");
  model->SetText(1, 0, "0");
  model->SetText(1, 1, vin);
  model->SetText(1, 2, fault);
  view.resize(400, 200);
  view.show();
  view.Refresh();
  QCoreApplication::processEvents();

  const auto tip = [&](int row, int col) {
    return view.model()->data(view.model()->index(row, col), Qt::ToolTipRole).toString();
  };
  EXPECT_EQ(view.model()->headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString().toStdString(),
            "Controller Name");
  EXPECT_EQ(tip(0, 0).toStdString(), "0");
  EXPECT_EQ(tip(0, 1).toStdString(), vin);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(view.columnWidth(c), widths[c]) << "column " << c;

  // Hovering the cut cell shows the whole description.
  const QPoint at = view.visualRect(view.model()->index(0, 2)).center();
  QHelpEvent hover(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
  QApplication::sendEvent(view.viewport(), &hover);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text().toStdString(), fault);
  QToolTip::hideText();

  // A cell emptied loses its tooltip with its text.
  model->SetText(1, 1, "");
  view.Refresh();
  EXPECT_TRUE(tip(0, 1).isEmpty());
}

}  // namespace
}  // namespace qbx::apps
