// Checks what `scripts/demo --headless` left behind:
//   demo_output_check <folder> <VIN>
// four PNGs of the main window's pages and one of the trip reset dialog whose
// inner area (where the grids and the status window are) holds more than one
// colour, and a decoded-data text and a truck report that carry the VIN.
// Prints what fails; status 0 when all is there.
#include <QGuiApplication>
#include <QImage>
#include <QSet>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int Colours(const QImage& image) {
  QSet<QRgb> colours;
  const int x0 = image.width() / 5, x1 = image.width() * 4 / 5;
  const int y0 = image.height() / 4, y1 = image.height() * 3 / 4;
  for (int y = y0; y < y1 && colours.size() < 3; y += 2) {
    for (int x = x0; x < x1 && colours.size() < 3; x += 2) colours.insert(image.pixel(x, y));
  }
  return static_cast<int>(colours.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> <VIN>\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  const std::string folder = argv[1];
  int failures = 0;
  for (const char* name : {"1-connect", "2-j1939", "3-j1587", "4-truck-data", "5-trip-reset"}) {
    const std::string path = folder + "/" + name + ".png";
    QImage image;
    if (!image.load(QString::fromStdString(path))) {
      std::fprintf(stderr, "FAIL: %s missing or unreadable\n", path.c_str());
      ++failures;
    } else if (Colours(image) < 2) {
      std::fprintf(stderr, "FAIL: %s is of one colour inside\n", path.c_str());
      ++failures;
    }
  }
  for (const char* name : {"decoded-data.txt", "truck_report.html"}) {
    const std::string textPath = folder + "/" + name;
    std::ifstream in(textPath);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (text.find(argv[2]) == std::string::npos) {
      std::fprintf(stderr, "FAIL: %s does not hold the VIN %s\n", textPath.c_str(), argv[2]);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
