/*
 * Runs a Qt file dialog for a request and returns the chosen path, taking Qt's empty path to mean
 * that the person cancelled. Both dialogs convert their filter with QtFilterFromWindows.
 */
#include "qbx/apps/qt_file_chooser.h"

#include <QFileDialog>
#include <QStringList>

namespace qbx::apps {

QString QtFilterFromWindows(const std::string& filter) {
  // Pairs of "description|pattern"; the description already shows the pattern.
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList out;
  // Description and pattern are taken together; a last part without a partner is ignored, and the
  // empty part left by a closing "||" ends the list.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    QString pattern = parts[i + 1];
    pattern.replace(';', ' ');
    // Qt separates patterns by spaces, so "Logs|*.log;*.txt" becomes "Logs (*.log *.txt)"; a
    // description with a parenthesis stays as it is.
    out << (parts[i].contains('(') ? parts[i] : parts[i] + " (" + pattern + ")");
  }
  return out.join(";;");
}

std::optional<std::string> QtFileChooser::ChooseOpen(const FileChoiceRequest& request) {
  const QString path = QFileDialog::getOpenFileName(parent_, QString::fromStdString(request.title),
                                                    QString::fromStdString(request.initialPath),
                                                    QtFilterFromWindows(request.filter));
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

std::optional<std::string> QtFileChooser::ChooseSave(const FileChoiceRequest& request) {
  const QFileDialog::Options options =
      request.confirmOverwrite ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite;
  const QString path = QFileDialog::getSaveFileName(
      parent_, QString::fromStdString(request.title), QString::fromStdString(request.initialPath),
      QtFilterFromWindows(request.filter), nullptr, options);
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

}  // namespace qbx::apps
