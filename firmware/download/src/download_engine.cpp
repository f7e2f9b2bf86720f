/*
 * Carries out one firmware download, from reaching the adapter's loader to the final report.
 * Connecting reads the adapter's identity, proves that the loader answers and closes the link
 * again; the download then reopens it on the remembered port, so a connection must have succeeded
 * first. The S-record file becomes a flat memory image that is checked and trimmed before anything
 * is erased, then written block by block, with the stamp last. Failures along the way go through
 * one reporting routine that shows the box and writes the log, including the notes gathered during
 * the run.
 */
#include "qbx/firmware/download_engine.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "qbx/platform/clock.h"
#include "qbx/platform/format.h"
#include "qbx/platform/local_time.h"
#include "qbx/platform/message_box.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/user_file.h"

namespace qbx::firmware {

namespace {

// The sum runs in unsigned and is cut to its low byte at the end: 0xFF + 0x02 = 0x101 gives 0x01.
// It has to match the loader's own 8-bit sum.
std::uint8_t Sum8(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

// Releases the download guard on every way out of BeginDownload.
class GuardRelease {
 public:
  explicit GuardRelease(std::atomic<bool>& busy) : busy_(busy) {}
  ~GuardRelease() { busy_.store(false); }
  GuardRelease(const GuardRelease&) = delete;
  GuardRelease& operator=(const GuardRelease&) = delete;

 private:
  std::atomic<bool>& busy_;
};

constexpr const char* kTooLargeText = "\nFile too large for a firmware image (over 16 MiB)\n";

// Where the image pass stops: the last whole block below the limit.
std::uint32_t ImageReach(const ProgramLayout& layout) {
  // The division drops a partial last block. With start 0x8000, limit 0x8250 and blocks of 0x100
  // this gives 2 blocks and a reach of 0x8200, the same end the loop in WriteImage arrives at.
  const std::uint32_t blocks = (layout.limit - layout.start) / layout.blockSize;
  return layout.start + blocks * layout.blockSize;
}

}  // namespace

// Only the texts for 7, 8 and 9 use the code, and they end in its digits without a newline, so
// text appended to them must bring its own. Results without a case, such as 1027, get the default
// text.
std::string ResultText(int result, int code) {
  switch (result) {
    case 0:
      return "Write Flash Successful\n Power Cycle Device\n";
    case 1:
      return "Unknown Error Occured\n Download Aborted - Power Cycle Device";
    case 2:
      return "Could not find open port\nDownload Aborted\n";
    case 5:
      return "Download Aborted - Power Cycle Device\nError: Device Not Found\n";
    case 6:
      return "Download Aborted - Power Cycle Device\nError: Incorrect Device\n";
    case 7:
      return plat::Format(
          "Download Aborted - Power Cycle Device\nError: INI File Error\n\n\t0x%04x", code);
    case 8:
      return plat::Format(
          "Download Aborted - Power Cycle Device\nError: File Not Found\n\n\t0x%04x", code);
    case 9:
      return plat::Format(
          "Download Aborted - Power Cycle Device\nError: Device Not Responding\n\n\t0x%04x", code);
    case 11:
      return "Action canceled by user.\n";
    case 12:
      return "Firmware in unit is newer than that in the file.\nNo further action required.\n";
    case 13:
      return "Firmware in unit is the same as that in the file.\nNo further action required.\n";
    default:
      return "Unknown Error Occurred - Power Cycle Device\n";
  }
}

DownloadEngine::DownloadEngine(DownloadLink& link) : link_(link), protocol_(link) {}

void DownloadEngine::Progress(int percent) {
  if (progress_) progress_(percent);
}

LocalDateTime DownloadEngine::Now() const {
  const std::tm tm = plat::LocalNow();
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void DownloadEngine::SetMessages(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  // Kept as given; nothing in the library reads them.
  if (a != 0 && b != 0 && c == 0) {
    // Only the flag changes here; the three values of an earlier call stay.
    messages_.flag = false;
  } else {
    messages_ = {true, a, b, c};
  }
}

void DownloadEngine::SetConnected(std::int16_t port, ProgressCallback progress,
                                  const AdapterIdentity& identity) {
  port_ = port;
  progress_ = progress;
  identity_ = identity;
  initialised_ = true;
}

// The callback and the identity stay, but BeginDownload refuses to run until a connection succeeds
// again.
void DownloadEngine::SetNotConnected() {
  port_ = 0;
  initialised_ = false;
}

void DownloadEngine::ReportResult(int result, int code, const std::string& extra,
                                  bool leaveLoader) {
  if (leaveLoader) {
    // Done before the box is shown, so the link is already closed while the box is up.
    protocol_.LoaderRun();
    link_.Close();
  }
  const std::string text = ResultText(result, code) + extra;
  // A cancelled download gets no box but is still logged.
  if (result != kResultCanceled) {
    plat::MessageBox(text, result == kResultSuccess ? kCaptionOk : kCaptionError, plat::kMbOk);
  }
  // One report per file, replaced whole; a link planted in its place is not
  // followed, and a FIFO or a device is not opened.
  const plat::UserFile file = plat::OpenUserFile("ZP.log", plat::UserFileAccess::kTruncate, true);
  if (!file) return LogUnwritten(file.ErrorText());
  const LocalDateTime now = Now();
  std::string log = plat::Format("Date: %02d/%02d/%02d Time: %02d:%02d:%02d\n", now.month, now.day,
                                 now.year % 100, now.hour, now.minute, now.second);
  log += text;
  for (const auto& note : notes_) log += note;
  log += plat::Format("ErrorNumber %d\n", code);
  std::size_t done = 0;
  while (done < log.size()) {
    const ssize_t n = ::write(file.Fd(), log.data() + done, log.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so EIO stands in for the reason. Short writes are carried
    // on from where they stopped.
    if (n <= 0) return LogUnwritten(std::strerror(n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
}

void DownloadEngine::LogUnwritten(const std::string& reason) {
  // The result box has been shown: the log's trouble is one line, once.
  if (logUnwrittenSaid_) return;
  logUnwrittenSaid_ = true;
  std::fprintf(stderr, "Unable to write download log [ZP.log]: %s\n", reason.c_str());
}

// Hands the result back so that a caller can report and return in one statement. The link is
// closed afterwards, so nothing may talk to the loader after this.
int DownloadEngine::Fail(int result, int code, const std::string& extra) {
  ReportResult(result, code, extra, true);
  return result;
}

int DownloadEngine::InitializeCommunication(std::int16_t port, ProgressCallback progress) {
  // Cleared first, so that a failed reconnection cannot leave an earlier one looking valid.
  initialised_ = false;
  if (progress == nullptr) return kResultNoCallback;
  progress_ = progress;
  identity_ = {};
  notes_.clear();
  if (link_.Open(port) != 0) {
    link_.Close();
    ReportResult(kResultNoPort, kCodeNoPort, {}, false);
    port_ = 0;
    // The box and the log show the text of result 2, but the caller receives 1.
    return 1;
  }
  Progress(5);
  // No answer is not an error here: the adapter may already be in its loader. The identity then
  // stays all zero and ReachLoader decides whether the connection stands.
  if (auto answer = protocol_.IdentifyAdapter(port)) {
    Progress(10);
    identity_ = ParseAdapterIdentity(*answer);
    protocol_.EnterLoader();
    Progress(15);
  }
  Progress(20);
  plat::Delay(1000);
  Progress(25);
  return ReachLoader(port);
}

int DownloadEngine::ReachLoader(std::int16_t port) {
  link_.Close();
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A failed check leaves the link open; the reopen needs it closed.
    if (attempt > 0) link_.Close();
    if (protocol_.ReopenLoader(port) && protocol_.CheckLoaderAfterOpen("1.")) {
      // Closed on success too; DownloadLocked opens it again.
      link_.Close();
      port_ = port;
      initialised_ = true;
      Progress(30);
      return kResultSuccess;
    }
  }
  link_.Close();
  // No loader answered, so there is none to leave and the link is closed already.
  ReportResult(kResultNotResponding, kCodeNoLoaderAtConnection, {}, false);
  port_ = 0;
  return kResultNotResponding;
}

int DownloadEngine::BeginDownload(const char* path, const char* /*tag*/) {
  // Test and set are one atomic step, so of two simultaneous calls only one gets through. The
  // guard is built after it; otherwise a refused call would clear the flag of the running one.
  if (busy_.exchange(true)) return kResultBusy;
  GuardRelease release(busy_);
  if (!initialised_) return kResultNoCallback;
  notes_.clear();
  return DownloadLocked(path);
}

int DownloadEngine::DownloadLocked(const char* path) {
  Progress(35);
  // The result is not examined, since a failed reopen shows up in the loader check below.
  protocol_.ReopenLoader(port_);
  link_.AfterDownloadReopen(protocol_);
  plat::Delay(2000);
  Progress(40);
  if (!protocol_.CheckLoader("1.")) return Fail(kResultLoaderSilent, kCodeNoLoaderAtDownload);

  std::vector<std::uint8_t> image(kImageSize, 0xFF);
  int result = 0;
  if (!LoadImage(path, image, result)) return result;
  // Runs before ClearUnprogrammed because it supplies the layout. When it comes back empty, the
  // outcome is already reported and in result.
  const auto checked = CheckFirmwareFile(image, result);
  if (!checked) return result;
  const ProgramLayout& layout = checked->layout;
  const FileIdentity& file = checked->identity;
  ClearUnprogrammed(image, layout);

  // The accepted identity must survive the download: inside the area the
  // image pass writes and the stamp does not cover. Checked before erase.
  const std::string pattern = industrial_ ? std::string(kIndustrialPattern) : file.maker + ",,";
  // The end is exclusive. If the image reach is 0x8200 and the stamp lies above it, the
  // 24-character industrial pattern passes at 0x81E8, ending exactly at 0x8200, and is refused at
  // 0x81F0, ending at 0x8208.
  const bool inArea =
      file.address >= layout.start &&
      file.address + pattern.size() <= std::min(layout.stampAddress, ImageReach(layout));
  if (!inArea) return Fail(kResultFlashFailed, kCodeIdentityPattern);
  return Program(image, layout, path);
}

bool DownloadEngine::LoadImage(const char* path, std::vector<std::uint8_t>& image, int& result) {
  const auto failed = [&](int code, const std::string& extra = {}) {
    result = Fail(kResultFileError, code, extra);
    return false;
  };
  // The whole file at once: nothing stays open whichever way the download ends.
  // Read without waiting: a FIFO or a device is a file that cannot be opened,
  // not one to wait on with the adapter in its loader.
  int error = 0;
  // A null path leaves error at 0 and is therefore reported as a file that cannot be opened.
  std::optional<std::string> content =
      path == nullptr ? std::nullopt
                      : plat::ReadUserFile(plat::TranslatePath(path), kMaxFirmwareFileSize, &error);
  if (!content && error == EFBIG) return failed(kCodeBadSRecord, kTooLargeText);
  if (!content) return failed(kCodeFileNotOpened);
  const SRecordLoad load = LoadSRecords(*content, image);
  content.reset();
  if (load.tooLarge) return failed(kCodeBadSRecord, kTooLargeText);
  // On a line of its own: the report text ends in the code's digits.
  if (!load.ok)
    return failed(kCodeBadSRecord, plat::Format("\nBad S-record line %d\n", load.badLine));
  // Dropped bytes do not stop the download; they only add a line to the log.
  if (load.droppedBytes > 0) {
    notes_.push_back(
        plat::Format("%zu S-record bytes outside the image were dropped\n", load.droppedBytes));
  }
  return true;
}

void DownloadEngine::ClearUnprogrammed(std::vector<std::uint8_t>& image,
                                       const ProgramLayout& layout) {
  // The stamp owns its area: image bytes there would spoil the stamp, since
  // flash bits can only be cleared.
  std::size_t underStamp = 0;
  // Clamped to the image size so the loop stays inside the vector: a 512-byte area at 0x7FF00
  // would end at 0x80100 and is cut to 0x7FFFF.
  const std::uint32_t stampEnd = std::min<std::uint32_t>(
      layout.stampAddress + static_cast<std::uint32_t>(layout.StampArea()), kImageSize);
  for (std::uint32_t a = layout.stampAddress; a < stampEnd; ++a) {
    if (image[a] != 0xFF) ++underStamp;
    image[a] = 0xFF;
  }
  if (underStamp > 0) {
    notes_.push_back(
        plat::Format("%zu image bytes in the stamp area from 0x%05x were not programmed\n",
                     underStamp, layout.stampAddress));
  }
  std::size_t beyond = 0;
  // Starts at the reach and not at the limit, so bytes in a partial last block are counted as
  // well.
  for (std::uint32_t a = ImageReach(layout); a < kImageSize; ++a) {
    if (image[a] != 0xFF && (a < layout.stampAddress || a >= stampEnd)) ++beyond;
  }
  for (std::uint32_t a = 0; a < layout.start; ++a) beyond += image[a] != 0xFF;
  if (beyond > 0) {
    notes_.push_back(
        plat::Format("%zu image bytes lie where this hardware is never programmed\n", beyond));
  }
}

int DownloadEngine::Program(const std::vector<std::uint8_t>& image, const ProgramLayout& layout,
                            const char* path) {
  // The 3 bytes held back are the zero, checksum and zero after the text: a 256-byte area leaves
  // 253 characters. The path is not null here, as LoadImage has refused that.
  const std::string stampText = MakeStampText(path, Now(), layout.StampArea() - 3);
  Progress(45);
  // From here on a failure can leave the flash erased or partly written, which is why the file
  // checks come earlier.
  if (!protocol_.EraseFlash()) return Fail(kResultFlashFailed, kCodeEraseFailed);
  Progress(50);
  if (!WriteImage(image, layout)) return Fail(kResultFlashFailed, kCodeProgramFailed);

  // Written last, so the stamp is only attempted once every image block has verified.
  const auto stamp = MakeStampRecord(stampText, layout.StampLength(stampText.size()));
  if (!WriteBlockVerified(layout.stampAddress, stamp, layout.mode)) {
    notes_.push_back(
        plat::Format("The stamp record at 0x%05x could not be written\n", layout.stampAddress));
    return Fail(kResultFlashFailed, kCodeStampFailed);
  }
  plat::Delay(500);
  protocol_.LoaderRun();
  link_.Close();
  ReportResult(kResultSuccess, kCodeSuccess, {}, true);
  Progress(100);
  return kResultSuccess;
}

// Each of the 3 rounds may itself retry inside WriteBlock, up to 5 times, so a block can be sent
// 15 times. A missing or wrong answer to the verification uses up a round just like a failed
// write.
bool DownloadEngine::WriteBlockVerified(std::uint32_t address, std::span<const std::uint8_t> bytes,
                                        VerifyMode mode) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!protocol_.WriteBlock(address, bytes, mode)) continue;
    if (mode == VerifyMode::kReadBack) {
      const auto back = protocol_.ReadRange(address, bytes.size());
      // Comparing with both ends also rejects a length mismatch.
      if (back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end())) return true;
    } else {
      plat::Delay(50);
      const auto sum = protocol_.ReadChecksum(address, bytes.size());
      if (sum && *sum == Sum8(bytes)) return true;
    }
  }
  return false;
}

bool DownloadEngine::WriteImage(const std::vector<std::uint8_t>& image,
                                const ProgramLayout& layout) {
  int last = 0;
  const std::uint32_t b = layout.blockSize;
  for (std::uint32_t a = layout.start; a + b <= layout.limit; a += b) {
    const std::span<const std::uint8_t> block(image.data() + a, b);
    // A block of only 0xFF already matches erased flash, so it is skipped and not verified.
    if (std::any_of(block.begin(), block.end(), [](std::uint8_t x) { return x != 0xFF; })) {
      if (!WriteBlockVerified(a, block, layout.mode)) return false;
    }
    // Maps the pass onto 50 to 99 %. With start 0x8000 and limit 0x48000, address 0x28000 gives p
    // = 50 and reports 75. Repeated values are not sent again.
    const std::uint32_t p = (a - layout.start) * 100 / (layout.limit - layout.start);
    const int value = 50 + static_cast<int>(p / 2);
    if (value != last) {
      Progress(value);
      last = value;
    }
  }
  return true;
}

}  // namespace qbx::firmware
