#pragma once
// The silent start-up repair of the J1939 parameters in this system's own
// vendor INI file: older installations wrote the 250 kbit/s baud bytes as the
// byte overrides "0x41,0x58"; they become the word "Baud=250".
#include <optional>
#include <string>
#include <string_view>

namespace qbx::config {

inline constexpr const char* kVendorIniName = "vh121032.ini";
inline constexpr const char* kJ1939Section = "ProtocolInformation100";
inline constexpr const char* kProtocolParamsKey = "ProtocolParams";

// The rewritten value, or nothing when the value is left alone. Only a value
// whose byte overrides are exactly the pair "0x41,0x58" changes: the pair
// becomes "Baud=250" where it stood, any other "Baud=" word goes (the
// overrides were in force over it), every other word stays. With further
// overrides a "Baud=" word would change their meaning, so such values stay.
std::optional<std::string> LegacyBaudRewrite(std::string_view value);

// Applies the rewrite to "<windowsDirectory>/vh121032.ini" (found whatever
// the case of its name) when that file exists. Silent: nothing is shown and
// the write's result is not needed by anyone. True when it rewrote the value.
bool RepairVendorIniLegacyParams(const std::string& windowsDirectory);

}  // namespace qbx::config
