// The help files as a reader sees them: the build's help-PDF tool run on a real
// guide, and the PDF read back (its pages, and the size every glyph is drawn
// at on the page, in points).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QtEndian>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"

namespace qbx::apps {
namespace {

// An affine matrix of a PDF content stream [a b c d e f].
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  Matrix Then(const Matrix& outer) const {
    return {a * outer.a + b * outer.c,           a * outer.b + b * outer.d,
            c * outer.a + d * outer.c,           c * outer.b + d * outer.d,
            e * outer.a + f * outer.c + outer.e, e * outer.b + f * outer.d + outer.f};
  }
  double Scale() const { return std::sqrt(std::abs(a * d - b * c)); }
};

struct PdfFacts {
  int pages = 0;
  std::map<int, long> glyphsByTenthPoint;  // drawn size in 1/10 pt -> glyphs
  double BodyPoints() const {
    auto best = glyphsByTenthPoint.begin();
    for (auto it = best; it != glyphsByTenthPoint.end(); ++it) {
      if (it->second > best->second) best = it;
    }
    return best == glyphsByTenthPoint.end() ? 0.0 : best->first / 10.0;
  }
  double SmallestPoints() const {
    return glyphsByTenthPoint.empty() ? 0.0 : glyphsByTenthPoint.begin()->first / 10.0;
  }
};

// Follows the graphics state through one content stream: q/Q, cm, Tf, Tm, and
// counts the glyphs of each Tj at the size the page shows them.
void ReadContent(const QByteArray& content, PdfFacts& facts) {
  std::vector<Matrix> saved;
  Matrix ctm;
  Matrix text;
  double fontSize = 0;
  std::vector<double> operands;
  for (const QByteArray& token : content.simplified().split(' ')) {
    bool number = false;
    const double value = token.toDouble(&number);
    if (number) {
      operands.push_back(value);
      continue;
    }
    const auto last = [&](std::size_t n) { return operands.size() >= n; };
    const auto m = [&] {
      const std::size_t i = operands.size() - 6;
      return Matrix{operands[i],     operands[i + 1], operands[i + 2],
                    operands[i + 3], operands[i + 4], operands[i + 5]};
    };
    if (token == "q") {
      saved.push_back(ctm);
    } else if (token == "Q" && !saved.empty()) {
      ctm = saved.back();
      saved.pop_back();
    } else if (token == "cm" && last(6)) {
      ctm = m().Then(ctm);
    } else if (token == "Tm" && last(6)) {
      text = m();
    } else if (token == "BT") {
      text = Matrix{};
    } else if (token == "Tf" && last(1)) {
      fontSize = operands.back();
    } else if (token == "Tj" || token == "TJ") {
      const double points = fontSize * text.Scale() * ctm.Scale();
      ++facts.glyphsByTenthPoint[static_cast<int>(std::lround(points * 10))];
    } else if (token.startsWith('/') || token.startsWith('<') || token.startsWith('(') ||
               token.startsWith('[')) {
      continue;  // an operand that is not a number
    }
    operands.clear();
  }
}

PdfFacts ReadPdf(const std::string& path) {
  PdfFacts facts;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return facts;
  const QByteArray pdf = file.readAll();
  facts.pages = static_cast<int>(pdf.count(QByteArray("/Type /Page\n")) +
                                 pdf.count(QByteArray("/Type /Page\r")));
  static const QRegularExpression stream("/FlateDecode\\s*>>\\s*stream\\r?\\n");
  for (auto it = stream.globalMatch(QString::fromLatin1(pdf)); it.hasNext();) {
    const auto match = it.next();
    const qsizetype begin = match.capturedEnd();
    const qsizetype end = pdf.indexOf("endstream", begin);
    if (end < 0) break;
    // qUncompress wants the size first; it grows its buffer when that is short.
    QByteArray packed(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(end - begin) * 8, packed.data());
    packed += pdf.mid(begin, end - begin);
    const QByteArray content = qUncompress(packed);
    if (content.contains("BT")) ReadContent(content, facts);
  }
  return facts;
}

// The diagnostics guide, the longest, becomes pages of text at its own size.
TEST(HelpPdf, GuideIsPagedAtItsOwnPointSize) {
  const std::string pdf = plat::JoinPath(plat::WindowsDirectory(), "VHDiagnostics.pdf");
  const std::string tool = plat::JoinPath(plat::ProgramDirectory(), "qbx_help_pdf");
  const std::string command = "'" + tool + "' '" + pdf + "' 'VH Diagnostics User Guide' '" +
                              QBX_USER_DOCS_DIR "/vhdiagnostics.md'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const PdfFacts facts = ReadPdf(pdf);
  ASSERT_FALSE(facts.glyphsByTenthPoint.empty()) << "no text found in " << pdf;
  EXPECT_GT(facts.pages, 1);
  EXPECT_GE(facts.BodyPoints(), 9.0);
  EXPECT_LE(facts.BodyPoints(), 12.0);
  // Table cells and code are no smaller than the body.
  EXPECT_GE(facts.SmallestPoints(), 9.0);
}

}  // namespace
}  // namespace qbx::apps
