#include "hardware_status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "adapter_version.h"
#include "client_table.h"
#include "device_context.h"
#include "formats.h"
#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210 {

namespace {

// Each version field is kept to this many characters before it is combined.
constexpr std::size_t kVersionFieldMax = 19;
constexpr std::size_t kFirmwareBytes = 5;
constexpr std::size_t kFirmwareOffset = 10;
// The RP1210 interface version this library implements.
constexpr int kApiMajorVersion = 2;
constexpr int kApiMinorVersion = 0;

bool Contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// The byte pair (protocol present, client count) of a kind; -1 for kinds of
// channels 2 to 4, which have none.
int StatusPairOf(ProtocolKind kind) {
  switch (kind) {
    case ProtocolKind::kJ1939:
      return 2;
    case ProtocolKind::kJ1708:
      return 4;
    case ProtocolKind::kCan:
      return 6;
    case ProtocolKind::kJ1850:
      return 8;
    default:
      return -1;
  }
}

// The first four fields, split at commas or tabs, each cut to its maximum.
std::array<std::string, 4> VersionFields(std::string_view text) {
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    text = text.substr(0, nul);
  }
  std::array<std::string, 4> fields;
  std::size_t start = 0;
  for (std::string& field : fields) {
    const std::size_t end = text.find_first_of(",\t", start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    field = std::string(text.substr(start, std::min(stop - start, kVersionFieldMax)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fields;
}

std::string Bounded(std::string text) {
  if (text.size() > kVersionOutputMax) text.resize(kVersionOutputMax);
  return text;
}

void CopyOut(char* out, const std::string& text) {
  const std::size_t n = std::min(text.size(), kVersionOutputMax);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// CheckDataLink through the context's adapter line; false without an answer.
bool AskVersion(DeviceContext& ctx, char (&text)[kVersionTextSize]) {
  std::memset(text, 0, sizeof text);
  const std::int32_t result =
      ctx.Call("CheckDataLink",
               [&](const SelectorEntries& e, std::uint16_t h) { return e.checkDataLink(h, text); });
  text[sizeof text - 1] = '\0';
  return result == 0;
}

}  // namespace

HardwareStatusBlock BuildHardwareStatus(ProtocolKind kind, std::string_view deviceParams,
                                        int clients, std::string_view versionText) {
  HardwareStatusBlock block{};
  const bool external = Contains(deviceParams, "COM") || Contains(deviceParams, "USB");
  block[0] = static_cast<std::uint8_t>(0x01 | (external ? 0x04 : 0x02));
  const auto count = static_cast<std::uint8_t>(std::clamp(clients, 0, 255));
  block[1] = count;
  if (const int pair = StatusPairOf(kind); pair >= 0) {
    block[pair] = 1;
    block[pair + 1] = count;
  }
  const std::string firmware = ParseAdapterVersion(versionText).firmwareField;
  std::copy_n(firmware.begin(), std::min(firmware.size(), kFirmwareBytes),
              block.begin() + kFirmwareOffset);
  return block;
}

DetailedVersion BuildDetailedVersion(std::string_view versionText) {
  const std::array<std::string, 4> field = VersionFields(versionText);
  char api[16];
  char dll[16];
  std::snprintf(api, sizeof api, "%d.%02d", kApiMajorVersion, kApiMinorVersion);
  std::snprintf(dll, sizeof dll, "%d.%02d ", kDllMajorVersion, kDllMinorVersion);
  return {Bounded(api), Bounded(dll + field[1]), Bounded(field[2] + " " + field[3])};
}

short ReadHardwareStatus(ClientRecord& client, std::uint8_t* block) {
  std::memset(block, 0, kHardwareStatusSize);
  ClientContextPin ctx(client);
  if (!ctx) return kErrHardwareNotResponding;
  char text[kVersionTextSize];
  if (!AskVersion(*ctx, text)) return kErrHardwareNotResponding;
  const int clients = Clients().ConnectedCountOf(&*ctx);
  const HardwareStatusBlock status =
      BuildHardwareStatus(ctx->kind, ctx->info.deviceParams, clients, text);
  std::copy(status.begin(), status.end(), block);
  return kNoErrors;
}

short ReadDetailedVersion(ClientRecord& client, char* api, char* dll, char* firmware) {
  ClientContextPin ctx(client);
  if (!ctx) return kErrHardwareNotResponding;
  char text[kVersionTextSize];
  if (!AskVersion(*ctx, text)) return kErrHardwareNotResponding;
  const DetailedVersion version = BuildDetailedVersion(text);
  CopyOut(api, version.api);
  CopyOut(dll, version.dll);
  CopyOut(firmware, version.firmware);
  return kNoErrors;
}

}  // namespace qbx::rp1210
