// Texts the views must show whole however narrow their window: the status
// window wraps its lines at its width.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <memory>
#include <string>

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

}  // namespace
}  // namespace qbx::apps
