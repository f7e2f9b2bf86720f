#pragma once
// CVHDiagnosticsDlg: the main window, a tabbed dialog over the four pages with
// "Exit Application" and "&Help". Exit stops and joins the workers, then
// disconnects J1939 and J1708, then deletes the pages. The close box and Escape
// act as Exit and do nothing while playback runs; Enter never exits.
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>

#include "pages.h"
#include "qbx/diagnostics/app/program.h"

namespace qbx::diagnostics {

class CVHDiagnosticsDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CVHDiagnosticsDlg(DiagnosticsProgram& program, QWidget* parent = nullptr);
  ~CVHDiagnosticsDlg() override;

  QTabWidget* tabs() const { return tabs_; }
  QPushButton* exitButton() const { return exit_; }
  QPushButton* helpButton() const { return help_; }
  CConfigDialog* connectPage() const { return config_; }
  CJ1939Dialog* j1939Page() const { return j1939_; }
  CDataMonDialog* truckDataPage() const { return dataMon_; }

  // "Exit Application" (and the close box, Escape): ignored during playback.
  void OnExit();
  void ShowHelp();

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void DeletePages();

  DiagnosticsProgram& program_;
  QTabWidget* tabs_;
  QPushButton* exit_;
  QPushButton* help_;
  CConfigDialog* config_ = nullptr;
  CJ1939Dialog* j1939_ = nullptr;
  CJ1587Dialog* j1587_ = nullptr;
  CDataMonDialog* dataMon_ = nullptr;
  bool exited_ = false;
};

}  // namespace qbx::diagnostics
