#pragma once
// The adapter options program without its window: the start-up reads of the
// two settings, Save and Exit, the read-only flag of the vendor INI file. The
// view only passes the lists' selections in and renders what this holds.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "qbx/config/fast_transport_editor.h"

namespace qbx::config {

inline constexpr const char* kQbxOptionsTitle = "Varnholt Group QBX Sirius Options Version 1.4";
inline constexpr const char* kQbxOptionsAboutItem = "&About Varnholt Group QBX Sirius Options...";
inline constexpr const char* kQbxOptionsVendorIniName = "VH121032.INI";
inline constexpr const char* kQbxOptionsHelpFile = "QBXOptions.pdf";

// How the read-only flag of the vendor INI file is read and cleared. Tests
// replace it: they run as root, where permissions cannot make it fail.
struct ReadOnlySeam {
  // plat::GetFileAttributes; error receives errno when it gives
  // kInvalidFileAttributes.
  std::function<std::uint32_t(const std::string& path, int& error)> getAttributes;
  // plat::SetFileReadOnly(path, false); error receives errno on failure.
  std::function<bool(const std::string& path, int& error)> makeWritable;
};

enum class ApplyOutcome {
  kNothing,   // nothing to change
  kApplied,   // written and confirmed
  kDeclined,  // the person did not agree (or could not be asked)
  kFailed,    // not written: a read, a write, or the library's view refused it
};

class OptionsController {
 public:
  // windowsDirectory: resolved once by the caller.
  explicit OptionsController(std::string windowsDirectory, ReadOnlySeam seam = {});

  // The start-up reads with their messages, in the program's order. Both run
  // even when the first one already decided that the dialog ends.
  void Start();

  // The dialog is to end as cancelled right after its start (a missing value
  // or key); the view must not end itself from inside its own construction.
  bool EndAfterStart() const { return endAfterStart_; }
  std::optional<FastTransportChoice> FastTransportSelection() const { return fastTransport_; }
  // The entry of the firmware update list, none for a level without one.
  std::optional<int> LevelSelection() const { return levelEntry_; }
  // False when the value could not be read: the list is emptied and disabled.
  bool LevelEnabled() const { return levelEnabled_; }
  int StoredLevel() const { return storedLevel_; }

  // Makes the vendor INI writable when it is read-only; false (after its
  // message) when its attributes cannot be read or changed.
  bool ClearReadOnly();
  ApplyOutcome ApplyFastTransport(std::optional<FastTransportChoice> choice, bool ask);
  ApplyOutcome ApplyUpdateFirmware(std::optional<int> entry, bool ask);

  struct Outcomes {
    bool writable = false;  // ClearReadOnly's answer; false: nothing was applied
    ApplyOutcome fastTransport = ApplyOutcome::kNothing;
    ApplyOutcome level = ApplyOutcome::kNothing;
  };
  // Applies both without asking; the dialog stays.
  Outcomes OnSave(std::optional<FastTransportChoice> choice, std::optional<int> entry);
  // Asks for each pending change and applies what was agreed; the dialog ends
  // as cancelled whatever happened.
  Outcomes OnExit(std::optional<FastTransportChoice> choice, std::optional<int> entry);

 private:
  void Show(const std::string& text) const;
  // Makes the file writable, then applies both settings (asking first when ask).
  Outcomes ApplyBoth(std::optional<FastTransportChoice> choice, std::optional<int> entry, bool ask);
  void ReadFastTransport();
  void ReadLevel();

  std::string windowsDirectory_;
  std::string vendorIniPath_;
  ReadOnlySeam seam_;
  bool endAfterStart_ = false;
  std::optional<FastTransportChoice> fastTransport_;
  std::optional<int> levelEntry_ = 1;
  bool levelEnabled_ = true;
  int storedLevel_ = 0;
};

}  // namespace qbx::config
