#pragma once
// The driver library names and the configuration file name a selector uses at
// its next load, with their defaults and setters.
#include <array>
#include <cstddef>
#include <cstring>

#include "qbx/platform/system_info.h"
#include "qbx/selector/adapter_config.h"

namespace qbx::selector {

enum class DriverName {
  kSerial,
  kIsa,
  kUsb98,  // USB on Windows 98 and ME
  kUsb2K,  // USB on the NT family
  kTcpIp,
  kSerialH,
  kSerialN,
  kWireless,
  kSerialB,
};
inline constexpr std::size_t kDriverNameCount = 9;

// A name of up to Size - 1 characters. A longer name (or none) is refused and
// the old one kept: callers that hand a name which does not fit get the old
// library rather than a cut name or an overrun.
template <std::size_t Size>
class NameBuffer {
 public:
  explicit NameBuffer(const char* initial) { Assign(initial); }
  bool Assign(const char* name) {
    if (name == nullptr) return false;
    const std::size_t length = strnlen(name, Size);
    if (length >= Size) return false;
    std::memcpy(text_.data(), name, length);
    text_[length] = '\0';
    return true;
  }
  const char* Text() const { return text_.data(); }

 private:
  std::array<char, Size> text_{};
};

inline constexpr std::size_t kDriverNameSize = 80;      // names of up to 79 characters
inline constexpr std::size_t kConfigFileNameSize = 20;  // a bare file name of up to 19

class DriverNames {
 public:
  DriverNames();

  // False when the name was refused (too long, or none).
  bool Set(DriverName which, const char* name);
  const char* Get(DriverName which) const;
  bool SetConfigFile(const char* name) { return configFile_.Assign(name); }
  const char* ConfigFile() const { return configFile_.Text(); }

  // The name a transport type loads; USB by the Windows family, chosen anew at
  // every load.
  const char* ForTransport(TransportType type, const plat::OsVersion& os) const;

 private:
  std::array<NameBuffer<kDriverNameSize>, kDriverNameCount> names_;
  NameBuffer<kConfigFileNameSize> configFile_{kDefaultConfigFile};
};

// The Windows 98/ME USB driver serves the 9x family from Windows 98 on; the NT
// family (and Windows 95) takes the NT driver.
bool UsesWindows98Usb(const plat::OsVersion& os);

}  // namespace qbx::selector
