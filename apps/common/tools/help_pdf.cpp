// Turns a user guide written in Markdown into the PDF the help command opens:
//   qbx_help_pdf <output.pdf> <title> <guide.md> [more.md ...]
// The parts are joined in order. QtGui only; run it with QT_QPA_PLATFORM=offscreen.
#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <clocale>
#include <cstdio>

namespace {

// Tables as Markdown gives them have no room inside their cells and none
// below them; lengths are in 1/96 inch, which the layout scales to the page.
void SpaceOutTables(QTextFrame* frame) {
  for (QTextFrame* child : frame->childFrames()) {
    if (auto* table = qobject_cast<QTextTable*>(child)) {
      QTextTableFormat format = table->format();
      format.setCellPadding(4);
      format.setCellSpacing(0);
      format.setBorderCollapse(true);
      format.setBorder(1);
      format.setBottomMargin(8);
      table->setFormat(format);
    }
    SpaceOutTables(child);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <output.pdf> <title> <guide.md> [more.md ...]\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QString markdown;
  for (int i = 3; i < argc; ++i) {
    QFile file(QString::fromLocal8Bit(argv[i]));
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      return 1;
    }
    markdown += QString::fromUtf8(file.readAll());
    markdown += "\n\n";
  }
  QTextDocument document;
  document.setMarkdown(markdown);
  SpaceOutTables(document.rootFrame());
  document.setMetaInformation(QTextDocument::DocumentTitle, QString::fromLocal8Bit(argv[2]));

  QPdfWriter writer(QString::fromLocal8Bit(argv[1]));
  writer.setTitle(QString::fromLocal8Bit(argv[2]));
  writer.setCreator("qbx_help_pdf");
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter);
  writer.setResolution(300);
  // Laid out on the writer itself, so that points are the writer's points and
  // the page is the writer's page: the print then needs no scaling and breaks
  // the text into as many pages as it fills.
  document.documentLayout()->setPaintDevice(&writer);
  QFont font("DejaVu Sans");
  font.setPointSize(10);
  document.setDefaultFont(font);
  document.setPageSize(writer.pageLayout().paintRectPixels(writer.resolution()).size());
  document.print(&writer);
  if (!QFile::exists(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "%s: could not write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
