// Reads arbitrary vendor and adapter configuration INI text the way a connect
// does, builds the data link from whatever protocol it finds, and parses
// arbitrary version text, checking what must hold whatever the files say:
// only the documented results, values within the library's buffers, and link
// codes the adapter knows.
//
// Input: byte 0 the device id, byte 1 the connect's flags and protocol, then
// the vendor INI, a NUL, the adapter configuration INI, a NUL, a version text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "adapter_version.h"
#include "ini_parser.h"
#include "protocol_params.h"
#include "vendor_ini.h"

namespace rp = qbx::rp1210;
namespace ini = qbx::plat::ini;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string_view Next(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view piece = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto device = static_cast<std::int8_t>(data[0]);
  const std::uint8_t flags = data[1];
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string vendor(Next(rest));
  const std::string adapter(Next(rest));
  const std::string_view version = Next(rest);

  // The private-profile view of the two files: values cut to the library's
  // buffer, "INVALID" read as missing.
  const rp::ProfileReader read = [&](std::string_view file, std::string_view section,
                                     std::string_view key) -> std::optional<std::string> {
    const std::string& text = ini::EqualsIgnoringCase(file, rp::kAdapterIniFile) ? adapter : vendor;
    const auto value = ini::FindValue(text, section, key);
    if (!value) return std::nullopt;
    std::string cut(value->substr(0, rp::kIniValueMax));
    if (cut == "INVALID") return std::nullopt;
    return cut;
  };

  static const char* const kProtocols[] = {"J1939", "J1708",           "CAN",           "J1850",
                                           "PLC",   "J1939:Channel=2", "CAN:Channel=3", "ISO"};
  rp::ConnectInfo info;
  info.deviceId = device;
  info.protocolString = kProtocols[flags & 7];
  info.appPacketizes = (flags & 8) != 0;
  const rp::VendorIniResult result = rp::ReadVendorIni(info, read);
  Check(result.status == 0 || result.status == 134 || result.status == 136);
  if (result.status == 0) {
    for (const std::string* field :
         {&info.vendorName, &info.deviceName, &info.deviceDescription, &info.deviceParams,
          &info.protocolDescription, &info.protocolParams, &info.transportParams, &info.messageName,
          &info.errorName}) {
      Check(field->size() <= rp::kIniValueMax);
    }
    for (int level : {3, 4, 5, 6}) {
      rp::ProtocolSetup setup;
      const short status =
          rp::BuildProtocolSetup(info.protocolString, info.protocolParams, info.appPacketizes != 0,
                                 (flags & 16) != 0, level, setup);
      Check(status == 0 || status == 136);
      if (status != 0) continue;
      const int code = setup.linkCode;
      Check(code == 1 || code == 2 || code == 3 || code == 7 || code == 14 || code == 15);
      Check(static_cast<int>(setup.kind) >= 0 && static_cast<int>(setup.kind) <= 9);
      Check(!setup.fastTransport || setup.transport.linkType == setup.linkCode);
    }
  }

  const rp::AdapterVersion v = rp::ParseAdapterVersion(version);
  Check(v.driverVersion.size() <= 127 && v.levelField.size() <= 127 &&
        v.firmwareField.size() <= 127);
  Check(v.interfaceLevel >= 0 && v.bufferSize >= 0);
  Check(v.interfaceLevel <= 4 || v.bufferSize > 7386);
  Check(rp::NativeVersionText(v.driverVersion).size() <= 127 + 17);
  return 0;
}
