#pragma once
// The interactive dialogs without their widgets: the adapter entries, the file
// state of the path, the settings they read and write, the COM port list, and
// the run on its download thread.
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qbx/apps/file_chooser.h"
#include "qbx/platform/system_info.h"
#include "qbx/updater/download_library.h"

namespace qbx::updater {

enum class InteractiveKind { kAdapterChoice, kSmall, kSmallLogo };

struct AdapterEntry {
  const char* text;
  const char* section;
};
inline constexpr std::array<AdapterEntry, 4> kAdapterEntries = {{
    {"USB - QBX Rigel", "WriteQBXRigelUSB"},
    {"Serial - QBX Rigel RF Remote Unit", "WriteQBXRigelRF"},
    {"USB - QBX Sirius", "WriteQBXSiriusUSB"},
    {"Serial - QBX Deneb (HW 5.00)", "WriteQBXSiriusSerial"},
}};
inline constexpr int kDefaultEntry = 2;
inline constexpr const char* kDefaultAdapterName = "USB - Diagnostic Tool";
inline constexpr const char* kUsbPortText = "USB";
inline constexpr const char* kFileDialogTitle =
    "Open Varnholt Protocol Adapter (QBX) Firmware File";
// Both spellings: the file system tells "APP.S19" from "app.s19".
inline constexpr const char* kFirmwareFilter = "S19 (*.s19 *.S19)|*.s19 *.S19||";

// An entry text padded with blanks to 35 characters.
std::string PaddedEntryText(const std::string& text);
// Text holding "USB" means a USB library, "Serial" the serial one.
bool IsUsbEntry(const std::string& text);

enum class FileState { kNone = 0, kValid = 1, kInvalid = -1 };
struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
struct FileStateLook {
  bool showPath = false;
  Rgb background;
  Rgb text;
  bool updateEnabled = false;
  bool updateIsDefault = false;  // else "Select Firmware File" is
};
FileStateLook LookOf(FileState state, InteractiveKind kind);

// DefaultQBX: absent or empty -> "2" written; 0 to 3 -> that index; anything
// else -> 2, nothing written.
int ReadDefaultQbx(const std::string& settingsFile);

// "COM12" -> 12 (the number after the first three characters), "USB" -> 0.
int PortOfText(const std::string& portText);

// COM1 to COM<last> that the platform resolves to a port, found without
// opening any (opening a tty raises its modem lines). A port in use is listed.
// A /dev/ttyS port is listed only when the kernel reports a UART behind it.
std::vector<std::string> ComPortList(int last = 100);

// Where Select Firmware File starts: the path's folder when it exists, else
// Path of the settings file when it names a folder, else the current folder.
// '/' and '\' both separate folders.
std::string SelectStartFolder(const std::string& path, const std::string& settingsFile,
                              const std::string& currentFolder);

// What Update Firmware runs.
struct RunRequest {
  std::string library;
  int port = 0;
  std::string firmwarePath;
  std::string tag;
  std::string caption;
  // Remember the file and the entry after success (adapter-choice dialog).
  bool remember = false;
  std::string settingsFile;
  std::string section;
  int index = 0;
};

// The dialog's state (GUI thread).
class InteractiveModel {
 public:
  InteractiveModel(InteractiveKind kind, std::string settingsFile, std::string currentFolder,
                   std::vector<std::string> comPorts, plat::OsVersion os = plat::GetOsVersion());

  // Before the dialog shows: the title, the entry DefaultQBX selects and that
  // entry's remembered firmware file.
  void Init();
  InteractiveKind Kind() const { return kind_; }
  const std::string& Title() const { return title_; }
  std::vector<std::string> EntryTexts() const;
  int Index() const { return index_; }
  // The port combo box of the current entry: the COM list or "USB".
  std::vector<std::string> PortItems() const;
  // Selection change of the adapter combo box.
  void SelectEntry(int index);
  FileState State() const { return state_; }
  const std::string& Path() const { return path_; }
  FileStateLook Look() const { return LookOf(state_, kind_); }

  // Select Firmware File: asks the chooser; a chosen file makes the state valid.
  void SelectFirmwareFile(apps::FileChooser& chooser);
  apps::FileChoiceRequest FirmwareFileRequest() const;

  // Update Firmware with the port text chosen.
  RunRequest MakeRunRequest(const std::string& portText) const;

  // Exit of the adapter-choice dialog: the save question and its result box.
  void ConfirmExit() const;

 private:
  void ReadRememberedFile();
  std::string Section() const;

  const InteractiveKind kind_;
  const std::string settingsFile_;
  const std::string currentFolder_;
  const std::vector<std::string> comPorts_;
  const plat::OsVersion os_;
  std::string title_;
  std::string adapterName_;
  int index_ = kDefaultEntry;
  FileState state_ = FileState::kNone;
  std::string path_;
};

// What a run tells its dialog; called on the download thread, so a widget
// implementation posts to the GUI thread (apps::PostToGui) and returns.
class InteractiveRunView {
 public:
  virtual ~InteractiveRunView() = default;
  virtual void SetButtonsEnabled(bool enabled) = 0;
  virtual void SetBar(int position) = 0;
  // The run ended (buttons enabled again, "Update Firmware" the default).
  virtual void RunEnded(bool succeeded) = 0;
};

class InteractiveRun : private ProgressTarget {
 public:
  explicit InteractiveRun(InteractiveRunView& view) : view_(view) {}
  ~InteractiveRun();  // joins
  InteractiveRun(const InteractiveRun&) = delete;
  InteractiveRun& operator=(const InteractiveRun&) = delete;

  // Starts the download thread; false while one runs.
  bool Start(RunRequest request);
  bool Busy() const { return busy_.load(); }
  // Joins an ended run (the GUI thread calls it once RunEnded arrived).
  void Join();

 private:
  void OnProgress(int percent) override;
  void Download(RunRequest request);

  InteractiveRunView& view_;
  std::atomic<bool> busy_{false};
  std::thread thread_;
};

}  // namespace qbx::updater
