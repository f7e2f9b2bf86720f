// The checks between reading a firmware file and erasing the flash: the
// identity in the image against the adapter's (or, with the adapter found in
// its loader, a person's word on the hardware) and the version rule.
#include <cstdlib>
#include <string>
#include <string_view>

#include "qbx/firmware/download_engine.h"
#include "qbx/platform/format.h"
#include "qbx/platform/ini.h"
#include "qbx/platform/library.h"
#include "qbx/platform/message_box.h"
#include "qbx/platform/paths.h"

namespace qbx::firmware {

namespace {

// What CheckIdentity makes of one identity in the image.
enum Verdict { kAccepted, kRefused, kEnded };

// A check that ended the download, with its reported result.
int Ended(int failed, int& result) {
  result = failed;
  return kEnded;
}

}  // namespace

bool DownloadEngine::AskYes(const std::string& text, const std::string& caption, unsigned type) {
  // Only a person's Yes counts; no presenter or a time-out is a No.
  return plat::MessageBox(text, caption, type) == plat::kIdYes;
}

// Walks the image byte by byte and puts the first identity that CheckIdentity accepts through the
// version rule and the layout lookup. When nothing is returned, result holds the failure to
// report. On success result is 0 if the version rule ran and is otherwise left as the caller set
// it.
std::optional<DownloadEngine::Checked> DownloadEngine::CheckFirmwareFile(
    std::vector<std::uint8_t>& image, int& result) {
  // The view counts on an image of about kImageSize bytes: the unsigned all.size() - p below would
  // wrap around if the image ended before p.
  const std::string_view all(reinterpret_cast<const char*>(image.data()), image.size());
  std::optional<FileIdentity> accepted;
  for (std::uint32_t p = kFlashStart; p < kImageSize - 15 && !accepted; ++p) {
    std::string_view matched;
    for (const auto pattern : kImageIdentityPatterns) {
      // The length is tested first so that a pattern cut off by the end of the image cannot match.
      // At one offset the earliest fitting pattern of the list wins.
      if (all.size() - p >= pattern.size() && all.compare(p, pattern.size(), pattern) == 0) {
        matched = pattern;
        break;
      }
    }
    if (matched.empty()) continue;
    // Nothing in this function clears the flag again, so from here on it also decides how later
    // identities are parsed and compared.
    if (matched == kIndustrialPattern) industrial_ = true;
    std::string_view text = all.substr(p, 120);
    // The identity ends at its zero byte; without one, the whole window of up to 120 characters is
    // parsed.
    text = text.substr(0, text.find('\0'));
    int code = 0;
    auto file = ParseFileIdentity(text, matched, industrial_, code);
    // A pattern followed by unreadable text ends the check with the parser's code; the scan does
    // not look for a better identity further on.
    if (!file) {
      result = Fail(kResultIncorrectDevice, code);
      return std::nullopt;
    }
    file->address = p;
    // A refused identity only moves the scan on to the next byte, so an image may carry several
    // identities and one fitting the adapter is enough.
    const int verdict = CheckIdentity(*file, result);
    if (verdict == kEnded) return std::nullopt;
    if (verdict == kAccepted) accepted = file;
  }
  if (!accepted) {
    result = Fail(kResultIncorrectDevice, kCodeNoIdentity);
    return std::nullopt;
  }
  // A firmware major of 0 stands for an adapter found in its loader. It has no running version to
  // compare, so the version rule is left out.
  if (identity_.fwMajor != 0) {
    result = VersionRule(*accepted);
    if (result != 0) return std::nullopt;
  }
  const auto layout = LayoutFor(accepted->hwMajor);
  if (!layout) {
    result = Fail(kResultIncorrectDevice, kCodeNoLayout);
    return std::nullopt;
  }
  return Checked{*layout, *accepted};
}

int DownloadEngine::CheckIdentity(const FileIdentity& file, int& result) {
  return identity_.fwMajor != 0 ? MatchAdapterIdentity(file, result)
                                : ConfirmLoaderHardware(file, result);
}

// Compares maker text first and hardware version second. kRefused lets the scan try another
// identity, while a person's No ends the whole download.
int DownloadEngine::MatchAdapterIdentity(const FileIdentity& file, int& result) {
  const std::string& adapter = identity_.text;
  bool agree = false;
  if (industrial_) {
    agree = adapter.substr(0, 15) == file.maker.substr(0, 15);
    // Differing makers can still agree if both texts hold the same family name, but only after a
    // person confirms the change of kind.
    if (!agree && adapter.find("Varnholt") != std::string::npos &&
        file.maker.find("Varnholt") != std::string::npos) {
      if (!AskYes("Do you want to turn this normal QBX\n into an QBX /I (aka Industrial QBX)?\n",
                  kCaptionHardware, plat::kMbYesNo)) {
        return Ended(Fail(kResultIncorrectDevice, kCodeIndustrialDeclined), result);
      }
      agree = true;
    }
  } else {
    // Six characters are enough to tell the makers apart, and they treat "Varnholt" and "Varnholt
    // Vega" alike, since both begin with "Varnho". The hardware version below has to separate
    // those.
    agree = adapter.substr(0, 6) == file.maker.substr(0, 6);
  }
  if (!agree) return kRefused;
  if (file.hwMajor == identity_.hwMajor && file.hwMinor == identity_.hwMinor) return kAccepted;
  // Only 4.0 and 4.10 may replace one another. The minor is a plain number, so "4.00" reads as 0
  // and "4.10" as 10, while "4.1" would read as 1 and be refused.
  if (file.hwMajor == 4 && identity_.hwMajor == 4) {
    const char* question = nullptr;
    if (file.hwMinor == 10 && identity_.hwMinor == 0) {
      question = "Do you want to turn this SINGLE CAN QBX into a DUAL CAN QBX?\n";
    } else if (file.hwMinor == 0 && identity_.hwMinor == 10) {
      question = "Do you want to turn this DUAL CAN QBX into a SINGLE CAN QBX?\n";
    }
    if (question != nullptr) {
      if (!AskYes(question, kCaptionHardware, plat::kMbYesNo)) {
        return Ended(Fail(kResultIncorrectDevice, kCodeCanConversionDeclined), result);
      }
      return kAccepted;
    }
  }
  return kRefused;
}

int DownloadEngine::ConfirmLoaderHardware(const FileIdentity& file, int& result) {
  // The adapter was found in its loader: the first identity decides.
  const char* question = nullptr;
  switch (file.hwMajor) {
    case 4:
      question = "Is this a QBX Rigel?\n";
      break;
    case 5:
      // Hardware 5 is asked about under a different name depending on the port in use.
      question = port_ == 0 ? "Is this a QBX Sirius?\n" : "Is this a QBX Deneb (HW 5.00)?\n";
      break;
    case 6:
      question = "Is this a QBX Castor?\n";
      break;
    case 1: {
      // For hardware 1 the loader is asked for its own version before the person is, so this case
      // needs a link on which the loader answers.
      const auto loader = protocol_.ReadLoaderVersion();
      if (!loader) return Ended(Fail(kResultNotResponding, kCodeLoaderVersionUntold), result);
      const bool same = loader->major == file.hwMajor && loader->minor == file.hwMinor;
      // File hardware 1.0 is also taken for loaders 2.0 and 1.20, although the numbers differ. A
      // loader 1.10 with a 1.0 file is a mismatch and ends the download.
      const bool older = ((loader->major == 2 && loader->minor == 0) ||
                          (loader->major == 1 && loader->minor == 20)) &&
                         file.hwMajor == 1 && file.hwMinor == 0;
      if (!same && !older) {
        return Ended(Fail(kResultIncorrectDevice, kCodeLoaderVersionMismatch), result);
      }
      question = "Is this a Cirrus Flash Tool?\n";
      break;
    }
    case 2:
      question = "Is this a Lyra Tool?\n";
      break;
    case 7:
      question = "Is this a Vega Tool?\n";
      break;
    default:
      // Majors without a question, such as 3, end here. A new major needs a case both in this
      // switch and in LayoutFor.
      return Ended(Fail(kResultIncorrectDevice, kCodeNoLayout), result);
  }
  if (!AskYes(question, kCaptionHardware, plat::kMbYesNo)) {
    return Ended(Fail(kResultIncorrectDevice, kCodeHardwareDeclined), result);
  }
  return kAccepted;
}

// Returns 0 to go on, or the failure to report. A setting in the ini file chooses between a fixed
// rule and asking a person.
int DownloadEngine::VersionRule(const FileIdentity& file) {
  const std::string folder = settingsFolder_.empty() ? plat::ProgramDirectory() : settingsFolder_;
  char value[261] = {};
  plat::GetPrivateProfileString("ApplicationSetup", "Firmware", "INVALID", value, sizeof value,
                                plat::JoinPath(folder, "Flash3.ini").c_str());
  const std::string_view setting(value);
  // A missing key gives the default "INVALID", and atol gives 0 for text that is not a number, so
  // both lead to the question below.
  const long k = setting.find("INVALID") != std::string_view::npos ? 0 : std::atol(value);
  // Packs a version into one number so that a plain comparison orders it: 2.05.1 gives 132353 and
  // 2.04.9 gives 132105. The order holds while minor and third stay below 256.
  const auto packed = [](int major, int minor, int third) {
    return static_cast<std::uint32_t>(major) * 65536u + static_cast<std::uint32_t>(minor) * 256u +
           static_cast<std::uint32_t>(third);
  };
  const std::uint32_t f = packed(file.fwMajor, file.fwMinor, file.fwThird);
  const std::uint32_t u = packed(identity_.fwMajor, identity_.fwMinor, identity_.fwThird);
  // With a nonzero setting nobody is asked: a strictly newer file passes, and an equal or older
  // one fails.
  if (k != 0) {
    if (f == u) return Fail(kResultSameFirmware, kCodeSameFirmware);
    if (f < u) return Fail(kResultUnitNewer, kCodeUnitNewer);
    return 0;
  }
  std::string question = "Do you wish to continue reflashing?\n";
  question +=
      identity_.fwThird != 0
          ? plat::Format("%d.%02d.%d to ", identity_.fwMajor, identity_.fwMinor, identity_.fwThird)
          : plat::Format("%d.%02d to ", identity_.fwMajor, identity_.fwMinor);
  // A file whose hardware version has three parts shows its third firmware number even when it is
  // 0, as in 3.04.00; others show it only when it is nonzero.
  if (file.hwParts == 3) {
    question += plat::Format("%d.%02d.%02d\n", file.fwMajor, file.fwMinor, file.fwThird);
  } else if (file.fwThird != 0) {
    question += plat::Format("%d.%02d.%d\n", file.fwMajor, file.fwMinor, file.fwThird);
  } else {
    question += plat::Format("%d.%02d\n", file.fwMajor, file.fwMinor);
  }
  if (!AskYes(question, kCaptionWarning, plat::kMbYesNo | plat::kMbIconWarning)) {
    return Fail(kResultCanceled, kCodeReflashDeclined, question);
  }
  return 0;
}

}  // namespace qbx::firmware
