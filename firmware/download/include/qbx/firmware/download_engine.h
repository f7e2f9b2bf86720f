#pragma once
// The firmware download engine: the sequence of one download over a
// DownloadLink, its questions to the user, its result boxes and the one-report
// download log "ZP.log". One engine is the whole state of one download
// library; a download library holds one (exports.h), tests make their own.
//
// Threads: every call runs on the caller's thread and calls the progress
// callback and the message boxes there. The engine starts no thread. A second
// BeginDownload while one runs returns kBusy at once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qbx/firmware/download_link.h"
#include "qbx/firmware/firmware_image.h"
#include "qbx/firmware/loader_protocol.h"

namespace qbx::firmware {

// Results returned to the caller (and keys of the report texts).
enum DownloadResult : int {
  kResultSuccess = 0,
  kResultLoaderSilent = 1,
  kResultNoPort = 2,
  kResultNoCallback = 4,
  kResultIncorrectDevice = 6,
  kResultFileError = 8,
  kResultNotResponding = 9,
  kResultBusy = 10,
  kResultCanceled = 11,
  kResultUnitNewer = 12,
  kResultSameFirmware = 13,
  kResultFlashFailed = 1027,
};

// The step that produced a report; logged as "ErrorNumber n".
enum DiagnosticCode : int {
  kCodeOldSerialAdapter = 5,
  kCodeForeignMaker = 10,
  kCodeNoPort = 25,
  kCodeNoLoaderAtConnection = 30,
  kCodeNoLoaderAtDownload = 35,
  kCodeFileNotOpened = 40,
  kCodeFileNotReopened = 45,
  kCodeBadSRecord = 46,
  kCodeIndustrialNoHw = 50,
  kCodeIndustrialNoComma = 55,
  kCodeIdentityNoSeparator = 60,
  kCodeIdentityNoComma = 65,
  kCodeIndustrialDeclined = 70,
  kCodeCanConversionDeclined = 80,
  kCodeLoaderVersionUntold = 85,
  kCodeLoaderVersionMismatch = 90,
  kCodeNoLayout = 100,
  kCodeHardwareDeclined = 105,
  kCodeSameFirmware = 107,
  kCodeUnitNewer = 110,
  kCodeReflashDeclined = 115,
  kCodeNoIdentity = 120,
  kCodeEraseFailed = 130,
  kCodeProgramFailed = 135,
  kCodeIdentityPattern = 140,
  kCodeStampFailed = 143,
  kCodeSuccess = 145,
};

// The report text of a result ("%04x" filled with the code for 7, 8 and 9).
std::string ResultText(int result, int code);
inline constexpr const char* kCaptionOk = "Write Flash";
inline constexpr const char* kCaptionError = "Write Flash Error";
inline constexpr const char* kCaptionHardware = "Write Flash Hardware Verificaion";
inline constexpr const char* kCaptionWarning = "Write Flash Warning";

class DownloadEngine {
 public:
  explicit DownloadEngine(DownloadLink& link);

  // Reaches the adapter, reads its identity and puts it into its loader.
  // 0, 1 (no port), 4 (no callback) or 9 (no loader).
  int InitializeCommunication(std::int16_t port, ProgressCallback progress);
  // Programs the S-record file at `path` (written the Windows or the Linux
  // way): only a regular file of at most kMaxFirmwareFileSize bytes is read,
  // and anything else (a FIFO, a device) is a file that cannot be opened. The
  // tag is not read.
  int BeginDownload(const char* path, const char* tag);
  int CancelDownload() { return 0; }
  void SetMessages(std::uint32_t a, std::uint32_t b, std::uint32_t c);

  // Reports one outcome: with leaveLoader "!\r" and close first; then the box
  // (none for 11); then ZP.log in the current folder, when it is a regular
  // file or missing (not through a link); a log that cannot be written gives
  // one line on stderr per library.
  void ReportResult(int result, int code, const std::string& extra, bool leaveLoader);

  // Seams and state for the serial library's own connection step and tests.
  LoaderProtocol& Protocol() { return protocol_; }
  // What a successful connection keeps (the serial library fills it itself).
  void SetConnected(std::int16_t port, ProgressCallback progress, const AdapterIdentity& identity);
  void SetNotConnected();
  // The last step of a connection: the link reopened to the loader and asked
  // for it, twice at most. 0 (connected, 30 %) or 9 (reported).
  int ReachLoader(std::int16_t port);
  const AdapterIdentity& Identity() const { return identity_; }
  bool Industrial() const { return industrial_; }
  void Progress(int percent);
  // The folder in which "Flash3.ini" is read (default: the program's folder).
  void SetSettingsFolder(std::string folder) { settingsFolder_ = std::move(folder); }

 private:
  struct Checked {
    ProgramLayout layout;
    FileIdentity identity;
  };
  int Fail(int result, int code, const std::string& extra = {});
  // A ZP.log that could not be written: said once per library.
  void LogUnwritten(const std::string& reason);
  // The checks between loading and erasing; the result when one ends the
  // download (reported already), else the layout.
  std::optional<Checked> CheckFirmwareFile(std::vector<std::uint8_t>& image, int& result);
  // 0 accepted, 1 refused (scan on), or a reported result (negated code path).
  int CheckIdentity(const FileIdentity& file, int& result);
  // CheckIdentity against the adapter's own identity, and with the adapter
  // found in its loader, where a person confirms the hardware.
  int MatchAdapterIdentity(const FileIdentity& file, int& result);
  int ConfirmLoaderHardware(const FileIdentity& file, int& result);
  bool AskYes(const std::string& text, const std::string& caption, unsigned type);
  int VersionRule(const FileIdentity& file);
  bool WriteImage(const std::vector<std::uint8_t>& image, const ProgramLayout& layout);
  bool WriteBlockVerified(std::uint32_t address, std::span<const std::uint8_t> bytes,
                          VerifyMode mode);
  LocalDateTime Now() const;
  int DownloadLocked(const char* path);
  // The S-record file read into the image; false when the download ended
  // there (reported, its result in `result`).
  bool LoadImage(const char* path, std::vector<std::uint8_t>& image, int& result);
  // Clears the stamp's area of the image and notes the image bytes that are
  // never programmed.
  void ClearUnprogrammed(std::vector<std::uint8_t>& image, const ProgramLayout& layout);
  // Erase, image, stamp, and the adapter started on its new firmware.
  int Program(const std::vector<std::uint8_t>& image, const ProgramLayout& layout,
              const char* path);

  DownloadLink& link_;
  LoaderProtocol protocol_;
  std::atomic<bool> busy_{false};
  bool initialised_ = false;
  ProgressCallback progress_ = nullptr;
  std::int16_t port_ = 0;
  AdapterIdentity identity_;
  bool industrial_ = false;
  struct Messages {
    bool flag = false;
    std::uint32_t a = 0, b = 0, c = 0;
  } messages_;
  std::vector<std::string> notes_;  // log lines of the running download
  bool logUnwrittenSaid_ = false;
  std::string settingsFolder_;
};

}  // namespace qbx::firmware
