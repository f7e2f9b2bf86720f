/*
 * Holds the state behind the interactive dialogs and runs the update they start. Init picks the
 * entry and its remembered file, SelectEntry and SelectFirmwareFile change them, and
 * MakeRunRequest copies the result into a RunRequest. InteractiveRun takes that copy to its
 * download thread, so the thread touches no model state and later clicks do not alter a run. After
 * a successful adapter-choice run the thread writes the file and entry to the settings file, where
 * the model reads them on its next Init or entry change.
 */
#include "qbx/updater/interactive.h"

#include <sys/stat.h>

#include <fstream>

#include "qbx/platform/ascii.h"
#include "qbx/platform/files.h"
#include "qbx/platform/format.h"
#include "qbx/platform/ini.h"
#include "qbx/platform/message_box.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/serial.h"
#include "qbx/updater/command_line.h"

namespace qbx::updater {
namespace {

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kRed{255, 0, 0};

bool IsFolder(const std::string& path) {
  if (path.empty()) return false;
  const std::uint32_t attributes = plat::GetFileAttributes(path);
  // The failure value is ruled out before the directory bit is tested, as it is not a set of
  // attributes.
  return attributes != plat::kInvalidFileAttributes &&
         (attributes & plat::kFileAttributeDirectory) != 0;
}

// A /dev/ttySn without a UART behind it reports type 0 in sysfs.
bool UartPresent(const std::string& device) {
  const std::string name = device.substr(device.find_last_of('/') + 1);
  std::ifstream type("/sys/class/tty/" + name + "/type");
  int value = 0;
  // If the type file cannot be read, the port counts as having no UART and is left off the list.
  return type >> value && value != 0;
}

}  // namespace

std::string PaddedEntryText(const std::string& text) {
  std::string out = text;
  // Longer texts are kept whole, as resize would otherwise cut them. "USB - QBX Rigel" has 15
  // characters and gets 20 blanks.
  if (out.size() < 35) out.resize(35, ' ');
  return out;
}

bool IsUsbEntry(const std::string& text) {
  return text.find("USB") != std::string::npos;
}

// Only a valid file enables the update button. The braces below fill FileStateLook by position, so
// a change in its field order changes every look.
FileStateLook LookOf(FileState state, InteractiveKind kind) {
  const bool logo = kind == InteractiveKind::kSmallLogo;
  FileStateLook look;
  switch (state) {
    case FileState::kValid:
      look = {true, kGreen, kBlack, true, true};
      break;
    case FileState::kNone:
      look = {logo, kWhite, kBlack, false, false};
      break;
    case FileState::kInvalid:
      // With the logo the path stays readable, black on red; the other dialogs hide it and paint
      // the text in the background's own red.
      look = {logo, kRed, logo ? kBlack : kRed, false, false};
      break;
  }
  return look;
}

int ReadDefaultQbx(const std::string& settingsFile) {
  // Read as text first, because the integer read below cannot tell an empty value from a number
  // and only an empty one is written back.
  const std::string text = ReadSetting(settingsFile, kSetupSection, "DefaultQBX");
  if (text.empty()) {
    plat::WritePrivateProfileString(kSetupSection, "DefaultQBX",
                                    std::to_string(kDefaultEntry).c_str(), settingsFile.c_str());
    return kDefaultEntry;
  }
  const int value = static_cast<int>(
      plat::GetPrivateProfileInt(kSetupSection, "DefaultQBX", kDefaultEntry, settingsFile.c_str()));
  // The result indexes kAdapterEntries, so it must stay within 0 to 3. A stored 7 selects entry 2
  // while the file keeps its 7.
  return value >= 0 && value <= 3 ? value : kDefaultEntry;
}

int PortOfText(const std::string& portText) {
  // Besides giving "USB" its 0, this keeps substr(3) from throwing on a text shorter than three
  // characters.
  if (portText.size() <= 3) return 0;
  return static_cast<int>(LeadingNumber(std::string_view(portText).substr(3)));
}

std::vector<std::string> ComPortList(int last) {
  std::vector<std::string> ports;
  for (int n = 1; n <= last; ++n) {
    const plat::ComPortTarget target = plat::ResolveComPort(n);
    if (target.kind == plat::ComPortKind::kNone) continue;
    // rfind at position 0 is a prefix test. Devices with other names are listed as soon as they
    // resolve.
    if (target.path.rfind("/dev/ttyS", 0) == 0 && !UartPresent(target.path)) continue;
    ports.push_back("COM" + std::to_string(n));
  }
  return ports;
}

std::string SelectStartFolder(const std::string& path, const std::string& settingsFile,
                              const std::string& currentFolder) {
  if (!path.empty()) {
    const std::size_t last = path.find_last_of("/\\");
    if (last != std::string::npos) {
      // A file directly under the root has its separator at 0, and the folder must keep it:
      // "/app.s19" gives "/", where an empty string would fail IsFolder. "/fw/app.s19" gives
      // "/fw". A bare file name has no folder and falls through to the Path setting.
      const std::string folder = last == 0 ? path.substr(0, 1) : path.substr(0, last);
      if (IsFolder(folder)) return plat::TranslatePath(folder);
    }
  }
  const std::string configured = ReadSetting(settingsFile, kSetupSection, "Path");
  if (IsFolder(configured)) return plat::TranslatePath(configured);
  return currentFolder;
}

InteractiveModel::InteractiveModel(InteractiveKind kind, std::string settingsFile,
                                   std::string currentFolder, std::vector<std::string> comPorts,
                                   plat::OsVersion os)
    : kind_(kind),
      settingsFile_(std::move(settingsFile)),
      currentFolder_(std::move(currentFolder)),
      comPorts_(std::move(comPorts)),
      os_(os) {}

// Has to run before the other methods mean anything, and in this order: ReadRememberedFile looks
// in the section that index_ selects. The small dialogs have a single entry, hence index 0, and
// take its name from the settings file.
void InteractiveModel::Init() {
  title_ = ProgramTitle(settingsFile_);
  if (kind_ == InteractiveKind::kAdapterChoice) {
    index_ = ReadDefaultQbx(settingsFile_);
  } else {
    adapterName_ = ReadSetting(settingsFile_, kSetupSection, "AdapterName");
    if (adapterName_.empty()) adapterName_ = kDefaultAdapterName;
    index_ = 0;
  }
  ReadRememberedFile();
}

// Relies on index_ being 0 to 3, which ReadDefaultQbx and SelectEntry both ensure.
std::string InteractiveModel::Section() const {
  return kind_ == InteractiveKind::kAdapterChoice
             ? kAdapterEntries[static_cast<std::size_t>(index_)].section
             : kSetupSection;
}

void InteractiveModel::ReadRememberedFile() {
  const std::string remembered =
      ReadSetting(settingsFile_, Section().c_str(), "DefaultFirmwareFile");
  const bool exists = !remembered.empty() && plat::FileExists(remembered);
  // The adapter-choice dialog forgets a file that is gone, which also keeps ConfirmExit from
  // asking about it. The small dialogs keep the path, so the logo one can show it on red.
  if (kind_ == InteractiveKind::kAdapterChoice) {
    path_ = exists ? remembered : std::string();
  } else {
    path_ = remembered;
  }
  // No remembered file at all counts as invalid too, not as kNone.
  state_ = exists ? FileState::kValid : FileState::kInvalid;
}

std::vector<std::string> InteractiveModel::EntryTexts() const {
  if (kind_ != InteractiveKind::kAdapterChoice) return {adapterName_};
  std::vector<std::string> texts;
  for (const AdapterEntry& entry : kAdapterEntries) texts.push_back(PaddedEntryText(entry.text));
  return texts;
}

std::vector<std::string> InteractiveModel::PortItems() const {
  if (kind_ != InteractiveKind::kAdapterChoice) return {kUsbPortText};
  if (IsUsbEntry(kAdapterEntries[static_cast<std::size_t>(index_)].text)) return {kUsbPortText};
  return comPorts_;
}

void InteractiveModel::SelectEntry(int index) {
  if (kind_ == InteractiveKind::kAdapterChoice) {
    // Ignored without touching the path, so an index such as -1 for no selection cannot reach the
    // table.
    if (index < 0 || index > 3) return;
    index_ = index;
  }
  path_.clear();
  state_ = FileState::kNone;
  // The entry's remembered file replaces the current one, so a file chosen by hand but not yet
  // stored is dropped when the entry changes.
  ReadRememberedFile();
}

apps::FileChoiceRequest InteractiveModel::FirmwareFileRequest() const {
  apps::FileChoiceRequest request;
  request.title = kFileDialogTitle;
  request.initialPath = SelectStartFolder(path_, settingsFile_, currentFolder_);
  request.filter = kFirmwareFilter;
  return request;
}

void InteractiveModel::SelectFirmwareFile(apps::FileChooser& chooser) {
  const std::optional<std::string> chosen = chooser.ChooseOpen(FirmwareFileRequest());
  // No choice leaves the path and state as they were.
  if (!chosen) return;
  path_ = *chosen;
  state_ = FileState::kValid;
}

// Takes a snapshot for the download thread. The port text counts only for a serial entry, where
// "COM12" becomes port 12; USB entries and the small dialogs use port 0. The small dialogs leave
// remember false, so their runs write nothing to the settings file.
RunRequest InteractiveModel::MakeRunRequest(const std::string& portText) const {
  RunRequest request;
  request.firmwarePath = path_;
  request.caption = title_;
  request.settingsFile = settingsFile_;
  if (kind_ == InteractiveKind::kAdapterChoice) {
    const AdapterEntry& entry = kAdapterEntries[static_cast<std::size_t>(index_)];
    if (IsUsbEntry(entry.text)) {
      request.library = ChooseInteractiveUsbLibrary(os_);
      request.port = 0;
    } else {
      request.library = kSerialLibrary;
      request.port = PortOfText(portText);
    }
    request.tag = UpdateTagNow(kTagAdapterChoice);
    request.remember = true;
    request.section = entry.section;
    request.index = index_;
  } else {
    request.library = ChooseInteractiveUsbLibrary(os_);
    request.port = 0;
    request.tag = UpdateTagNow(kTagAutomatic);
  }
  return request;
}

void InteractiveModel::ConfirmExit() const {
  if (kind_ != InteractiveKind::kAdapterChoice || path_.empty()) return;
  const std::string section = Section();
  const std::string stored = ReadSetting(settingsFile_, section.c_str(), "DefaultFirmwareFile");
  // A successful run has already stored its path, so the question is left for a file that was
  // chosen but not flashed. An entry with nothing stored is not asked about either.
  if (stored.empty() || plat::EqualsIgnoringCase(stored, path_)) return;
  const int answer = plat::MessageBox(
      plat::Format("Filename for QBX \"%s\" has changed to \"%s\".  Save to INI file \"%s\" for "
                   "future use?",
                   section.c_str(), path_.c_str(), settingsFile_.c_str()),
      title_, plat::kMbOkCancel | plat::kMbIconWarning);
  if (answer != plat::kIdOk) return;
  if (plat::WritePrivateProfileString(section.c_str(), "DefaultFirmwareFile", path_.c_str(),
                                      settingsFile_.c_str())) {
    plat::MessageBox(plat::Format("SUCCESS:  Section \"%s\" Variable [DefaultFirmwareFile] Updated "
                                  "to \"%s\" in INI file \"%s\".",
                                  section.c_str(), path_.c_str(), settingsFile_.c_str()),
                     title_, plat::kMbOk);
  } else {
    plat::MessageBox(plat::Format("FAILURE:  Unable to set Section \"%s\" Variable "
                                  "[DefaultFirmwareFile] to \"%s\" in INI file \"%s\".",
                                  section.c_str(), path_.c_str(), settingsFile_.c_str()),
                     title_, plat::kMbOk);
  }
}

// Waits for a running download to finish, since the thread uses this object and view_; the view
// must therefore outlive the run.
InteractiveRun::~InteractiveRun() {
  Join();
}

void InteractiveRun::Join() {
  if (thread_.joinable()) thread_.join();
}

bool InteractiveRun::Start(RunRequest request) {
  // Testing and claiming in one step means two calls cannot both start a thread.
  if (busy_.exchange(true)) return false;
  // Assigning to a joinable std::thread would end the program. busy_ drops before RunEnded is
  // called, so this may wait for that call to return. For the same reason RunEnded must not call
  // Start or Join directly: the thread would be joining itself.
  Join();  // a previous run that has ended
  thread_ = std::thread([this, request = std::move(request)] { Download(request); });
  return true;
}

void InteractiveRun::OnProgress(int percent) {
  // A 0 from the library is dropped; Download resets the bar itself at the start and end.
  if (percent != 0) view_.SetBar(percent);
}

void InteractiveRun::Download(RunRequest request) {
  bool succeeded = false;
  {
    // The inner block ends the lives of route and library before the view hears that the run is
    // over, so a following run does not overlap them.
    DownloadLibrary library =
        DownloadLibrary::Open(request.library, LoadTexts::kInteractive, request.caption);
    // If opening failed, Open has already shown its box and the buttons were never disabled.
    if (library) {
      view_.SetButtonsEnabled(false);
      view_.SetBar(0);
      ScopedProgressTarget route(this);
      // A failed start of communication shows no box here; the view learns of it only through
      // RunEnded(false).
      if (library.InitializeCommunication(static_cast<std::int16_t>(request.port),
                                          &RoutedProgress) == 0) {
        const int result = library.BeginDownload(request.firmwarePath, request.tag);
        if (result == 0 && request.remember) {
          // A path the writer refuses (a line break) is simply not remembered.
          plat::WritePrivateProfileString(request.section.c_str(), "DefaultFirmwareFile",
                                          request.firmwarePath.c_str(),
                                          request.settingsFile.c_str());
          // Makes the next Init open on the entry that was just flashed.
          plat::WritePrivateProfileString(kSetupSection, "DefaultQBX",
                                          std::to_string(request.index).c_str(),
                                          request.settingsFile.c_str());
        }
        succeeded = result == 0;
      }
    }
  }
  view_.SetBar(0);
  view_.SetButtonsEnabled(true);
  // Cleared before RunEnded, so a Start made in answer to it on the GUI thread is not refused as
  // busy.
  busy_.store(false);
  view_.RunEnded(succeeded);
}

}  // namespace qbx::updater
