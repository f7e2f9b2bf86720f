/*
 * Runs the shared Qt pieces on live widgets: the grid and status views, calls posted to the GUI
 * thread, the About action, file filters, fonts and pictures, and the help PDF tool. The two views
 * follow one pattern: a test writes into a shared model or log, calls Refresh on the view, then
 * reads the view back. Nothing reaches the grid before Refresh, which is why a worker thread may
 * fill the model. Queued work needs processEvents, because no event loop runs between the test's
 * own statements.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qbx/apps/grid_view.h"
#include "qbx/apps/post_to_gui.h"
#include "qbx/apps/qt_file_chooser.h"
#include "qbx/apps/status_log_view.h"
#include "qbx/apps/widgets.h"
#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"

namespace qbx::apps {
namespace {

// What the view's table model gives a body cell (model row r is grid row r + 1)
// and a header section.
QVariant Cell(const GridView& view, int row, int col, int role = Qt::DisplayRole) {
  return view.model()->data(view.model()->index(row, col), role);
}

QVariant Header(const GridView& view, int col, int role = Qt::DisplayRole) {
  return view.model()->headerData(col, Qt::Horizontal, role);
}

TEST(GridView, ShowsWhatAWorkerWroteOnItsNextRefresh) {
  auto model = std::make_shared<GridModel>(1, 3);
  GridView view(model);
  model->SetText(0, 0, "ECU");
  model->SetText(0, 2, "VIN");
  std::thread worker([&] {
    model->SetText(3, 2, "1XKAD49X0DJ123456");
    model->SetAlignment(3, 2, kAlignRightCenter);
    model->SetBackground(1, 0, 0x0000FFu);  // red in 0x00BBGGRR
  });
  // The join puts the worker's writes before the checks, so what the view shows next depends on
  // Refresh alone and not on timing.
  worker.join();
  EXPECT_EQ(view.rowCount(), 0);  // nothing until the GUI copies the model
  view.Refresh();
  ASSERT_EQ(view.rowCount(), 3);  // model rows 1..3; row 0 is the header
  ASSERT_EQ(view.columnCount(), 3);
  EXPECT_EQ(Header(view, 0).toString(), "ECU");
  EXPECT_EQ(Header(view, 1).toString(), "");  // no "2" from Qt
  EXPECT_EQ(Header(view, 2).toString(), "VIN");
  EXPECT_EQ(Cell(view, 2, 2).toString(), "1XKAD49X0DJ123456");
  EXPECT_EQ(Cell(view, 2, 2, Qt::TextAlignmentRole).toInt(),
            int(Qt::AlignRight | Qt::AlignVCenter));
  // The low byte of 0x0000FF is red, so the colour comes out as QColor(255, 0, 0). A cell that was
  // given no background returns an invalid QVariant, which leaves the painting to the view's
  // defaults.
  EXPECT_EQ(Cell(view, 0, 0, Qt::BackgroundRole).value<QBrush>().color(), QColor(255, 0, 0));
  EXPECT_FALSE(Cell(view, 0, 1, Qt::BackgroundRole).isValid());

  model->Clear();
  view.Refresh();
  EXPECT_EQ(Cell(view, 2, 2).toString(), "");
  EXPECT_EQ(Header(view, 0).toString(), "");
}

// The view's table model tells its view only the cells that changed, and a
// grid that grows or shrinks keeps the widths of its columns.
TEST(GridView, SignalsOnlyTheChangedCellsAndKeepsWidthsAcrossSizes) {
  auto model = std::make_shared<GridModel>(4, 4);
  GridView view(model);
  // 600, 900, 1200 and 1500 twips: each column gets its own width, so a width that was reset or
  // moved to another column shows up in the comparisons below.
  for (int c = 0; c < 4; ++c) view.SetColWidthTwips(c, 600 + 300 * c);
  const int widths[] = {view.columnWidth(0), view.columnWidth(1), view.columnWidth(2),
                        view.columnWidth(3)};
  std::vector<std::pair<QModelIndex, QModelIndex>> changed;
  std::vector<std::pair<int, int>> headers;
  QObject::connect(view.model(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& a, const QModelIndex& b) { changed.emplace_back(a, b); });
  QObject::connect(view.model(), &QAbstractItemModel::headerDataChanged,
                   [&](Qt::Orientation, int a, int b) { headers.emplace_back(a, b); });

  model->SetText(2, 1, "0xF9");
  model->SetBackground(2, 2, 0x00FF00u);
  model->SetText(3, 3, "x");
  model->SetText(0, 2, "SPN");
  view.Refresh();
  // Three body cells changed but only two signals come. Grid cells (2,1) and (2,2) are neighbours
  // and are reported as one range, (1,1) to (1,2) in view rows; grid cell (3,3) follows separately
  // as (2,3). The new header text is reported through headerDataChanged instead.
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].first, view.model()->index(1, 1));
  EXPECT_EQ(changed[0].second, view.model()->index(1, 2));
  EXPECT_EQ(changed[1].first, view.model()->index(2, 3));
  EXPECT_EQ(changed[1].second, view.model()->index(2, 3));
  EXPECT_EQ(headers, (std::vector<std::pair<int, int>>{{2, 2}}));

  changed.clear();
  view.Refresh();  // nothing new
  // Writing the text a cell already holds counts as no change, so this refresh must stay as silent
  // as the one before it.
  model->SetText(2, 1, "0xF9");
  view.Refresh();
  EXPECT_TRUE(changed.empty());

  // The grid grows from 4 rows to 40, shrinks to 2, which leaves a single body row, and grows
  // again to 9. The last grid row, rows - 1, is view row rows - 2 because the header takes row 0.
  for (int rows : {40, 2, 9}) {
    model->SetRows(rows);
    model->SetText(rows - 1, 0, "last");
    view.Refresh();
    ASSERT_EQ(view.rowCount(), rows - 1);
    EXPECT_EQ(Cell(view, rows - 2, 0).toString(), "last");
    for (int c = 0; c < 4; ++c) EXPECT_EQ(view.columnWidth(c), widths[c]) << rows << " rows";
  }
  EXPECT_EQ(Header(view, 2).toString(), "SPN");
  model->SetCols(6);
  model->SetText(1, 5, "new");
  view.Refresh();
  ASSERT_EQ(view.columnCount(), 6);
  EXPECT_EQ(Cell(view, 0, 5).toString(), "new");
  for (int c = 0; c < 4; ++c) EXPECT_EQ(view.columnWidth(c), widths[c]) << "six columns";
}

TEST(GridView, ColumnWidthsInTwipsAndResizing) {
  auto model = std::make_shared<GridModel>(1, 2);
  GridView view(model);
  view.SetColWidthTwips(0, 1440);  // one inch
  view.SetColWidthTwips(1, 600);
  EXPECT_EQ(view.columnWidth(0), view.logicalDpiX());
  // An inch has 1440 twips, so at 96 dots per inch 600 twips give 600 * 96 / 1440 = 40 pixels. The
  // multiplication comes first because the division is between integers.
  EXPECT_EQ(view.columnWidth(1), 600 * view.logicalDpiX() / 1440);
  EXPECT_EQ(view.horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
  view.AllowUserResizing(true);
  EXPECT_EQ(view.horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
}

// A call posted from a worker runs later, on the GUI thread, without the worker
// waiting for it; one still queued when its window goes is dropped.
TEST(PostToGui, RunsLaterOnTheGuiThreadAndNeverAfterItsContextWent) {
  QObject window;
  int runs = 0;
  Qt::HANDLE ranOn = nullptr;
  std::thread worker([&] {
    // The call captures locals by reference. That holds because the worker is joined and the queue
    // is emptied while those locals still exist.
    EXPECT_TRUE(PostToGui(&window, [&] {
      ++runs;
      ranOn = QThread::currentThreadId();
    }));
  });
  worker.join();  // the GUI thread runs no event meanwhile
  EXPECT_EQ(runs, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranOn, QThread::currentThreadId());

  auto gone = std::make_unique<QObject>();
  EXPECT_TRUE(PostToGui(gone.get(), [&] { ++runs; }));
  // The context is destroyed while its call is still queued, so the processEvents that follows
  // must leave runs at 1.
  gone.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, 1);
}

TEST(StatusLogView, FollowsTheLogAndStaysAtItsEnd) {
  auto log = std::make_shared<StatusLog>();
  StatusLogView view(log);
  view.resize(300, 120);
  view.show();
  // 300 messages overflow a window 120 pixels high, which gives the scroll bar a range, yet stay
  // below the 500 lines at which the log starts over, so the whole text can be compared.
  for (int i = 0; i < 300; ++i) log->Show("message " + std::to_string(i));
  view.Refresh();
  QCoreApplication::processEvents();
  EXPECT_EQ(view.toPlainText().toStdString(), log->Text());
  EXPECT_TRUE(view.isReadOnly());
  EXPECT_GT(view.verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
}

TEST(AboutAction, GoesIntoTheContextMenuAndShowsTheBox) {
  QDialog none;
  // An empty menu text means no About item: the result is null and the dialog gets no action.
  EXPECT_EQ(InstallAboutAction(&none, "", "c", "t", ProgramIcon()), nullptr);
  EXPECT_TRUE(none.actions().isEmpty());

  QDialog dialog;
  QAction* about = InstallAboutAction(&dialog, "&About VH Diagnostics...", "About VH Diagnostics",
                                      "VH Diagnostics Version 1.6", ProgramIcon());
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(dialog.contextMenuPolicy(), Qt::ActionsContextMenu);
  EXPECT_TRUE(dialog.actions().contains(about));
  QString shownText;
  QString shownCaption;
  // The timer has to be set before trigger(), which does not return while the modal box is open.
  // It fires inside the box's own event loop, reads the caption and text, and closes the box with
  // accept() so that trigger() can return. If no box is active the strings stay empty and the
  // checks below fail.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<AboutBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    shownCaption = box->windowTitle();
    shownText = box->findChild<QLabel*>("aboutText")->text();
    box->accept();
  });
  about->trigger();
  EXPECT_EQ(shownCaption, "About VH Diagnostics");
  EXPECT_EQ(shownText, "VH Diagnostics Version 1.6");
}

TEST(FileChooser, FiltersInTheWindowsFormBecomeQtFilters) {
  // The Windows form alternates label and pattern between bars and ends with two bars. A label
  // that already shows its pattern is kept as it is, while "CSV" gets its patterns added in
  // brackets, with the semicolon turned into a blank.
  EXPECT_EQ(QtFilterFromWindows("Text Files (*.txt)|*.txt|All Files (*.*)|*.*||"),
            "Text Files (*.txt);;All Files (*.*)");
  EXPECT_EQ(QtFilterFromWindows("CSV|*.csv;*.txt||"), "CSV (*.csv *.txt)");
  EXPECT_EQ(QtFilterFromWindows(""), "");
}

TEST(Pictures, FontsIconAndBannerAreDrawn) {
  EXPECT_EQ(CourierNewFont().pixelSize(), 16);
  // The face drawn, whatever other fonts the machine holds: every printable
  // character as wide as the others, or the grids' columns do not line up.
  const QFontMetrics fixed(CourierNewFont());
  std::string otherWidths;
  for (char c = ' '; c <= '~'; ++c) {
    // Collects the characters that differ from 'M' instead of stopping at the first, so a failure
    // lists them all beside the family that was really used.
    if (fixed.horizontalAdvance(QChar(c)) != fixed.horizontalAdvance('M')) otherWidths += c;
  }
  EXPECT_EQ(otherWidths, "") << QFontInfo(CourierNewFont()).family().toStdString();
  const QIcon icon = ProgramIcon();
  EXPECT_FALSE(icon.isNull());
  const QImage banner = BannerPixmap(QSize(712, 131), "QBX").toImage();
  EXPECT_EQ(banner.size(), QSize(712, 131));
  EXPECT_NE(banner.pixelColor(5, 5), banner.pixelColor(5, 125));
  const QSize du = DialogUnitsToPixels(400, 300);
  EXPECT_GT(du.width(), 400);
  EXPECT_GT(du.height(), 300);
}

// The build's help-PDF tool turns Markdown into a PDF.
TEST(HelpPdfTool, WritesAPdfFromMarkdown) {
  const std::string dir = plat::WindowsDirectory();
  const std::string md = plat::JoinPath(dir, "guide.md");
  const std::string pdf = plat::JoinPath(dir, "Guide.pdf");
  // The temporary stream is closed at the end of this statement, so the guide is completely on
  // disk before the tool reads it.
  std::ofstream(md) << "# Guide\n\nPress **Connect**.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
  const std::string tool = plat::JoinPath(plat::ProgramDirectory(), "qbx_help_pdf");
  // The single quotes keep the shell from splitting a path that contains blanks.
  const std::string command = "'" + tool + "' '" + pdf + "' 'Guide' '" + md + "'";
  // The tool returns 2 for too few arguments and 1 for a file it cannot read or write, so zero
  // means it got to its end.
  ASSERT_EQ(std::system(command.c_str()), 0);
  QFile file(QString::fromStdString(pdf));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.read(5).startsWith("%PDF-"));
  EXPECT_GT(file.size(), 1000);
}

}  // namespace
}  // namespace qbx::apps
