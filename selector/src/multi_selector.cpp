// QBXM32 (installed a second time as QBXMRP32): the driver interface in front of
// up to eight driver libraries at once, one per transport type. A driver's link
// handle comes back with the transport's tag in bits 12 to 15, and every later
// call is routed by that tag to the library that made it.
//
// Callers serialise their calls (the RP1210 library holds one mutex around
// every call into us), so the tables have no lock; and none may be held across
// a driver call anyway, since driver callbacks call back in from the drivers'
// receive threads.
#include <array>
#include <cstdint>

#include "qbx/driver/driver_export_decls.h"
#include "qbx/driver/export_guard.h"
#include "qbx/platform/library.h"
#include "qbx/platform/system_info.h"
#include "qbx/selector/adapter_config.h"
#include "qbx/selector/driver_entries.h"
#include "qbx/selector/driver_names.h"
#include "qbx/selector/selector_status.h"
#include "qbx/selector/transport_config.h"
#include "qbx/selector/transports.h"

#define QBX_SELECTOR_API __attribute__((visibility("default")))

namespace qbx::selector {
namespace {

struct TransportSlot {
  plat::Library module;
  std::int16_t useCount = 0;  // links opened through us and not yet closed
  DriverColumn column;
};

// An open reached through InitCommLink's port byte of 100 or more, which names
// an adapter entry instead of a COM port.
struct Redirect {
  bool active = false;   // this open serves a redirect
  bool refused = false;  // it would have redirected once more
};

class MultiSelector {
 public:
  MultiSelector() = default;
  // Driver libraries still loaded stay loaded when we are unloaded: their links
  // may still be open, with callbacks running.
  ~MultiSelector() {
    for (TransportSlot& slot : slots_) slot.module.Release();
  }
  MultiSelector(const MultiSelector&) = delete;
  MultiSelector& operator=(const MultiSelector&) = delete;

  std::int32_t Open(TransportType type, DriverRow openRow, std::uint16_t* handle,
                    driver::TransportConfig* config, Redirect& redirect);
  std::int32_t Close(TransportType type, std::uint16_t handle);
  std::int32_t OpenEntry(std::uint16_t* handle, std::int16_t adapterNumber, Redirect& redirect);
  std::int32_t RestoreQBX(std::uint16_t handle);

  // The entry of row in the library of the handle's transport, or nullptr.
  template <typename Fn>
  Fn* Entry(std::uint16_t handle, DriverRow row) const {
    const std::optional<TransportType> type = TransportOfHandle(handle);
    if (!type) return nullptr;
    return Slot(*type).column.Entry<Fn>(row);
  }

  DriverNames names;

 private:
  TransportSlot& Slot(TransportType type) { return slots_[RouteOf(type).column]; }
  const TransportSlot& Slot(TransportType type) const { return slots_[RouteOf(type).column]; }
  static void Unload(TransportSlot& slot) {
    slot.column.Clear();
    slot.module.Reset();
  }

  std::array<TransportSlot, kTransportTypeCount> slots_;  // by column
};

MultiSelector gSelector;

std::int32_t MultiSelector::Open(TransportType type, DriverRow openRow, std::uint16_t* handle,
                                 driver::TransportConfig* config, Redirect& redirect) {
  if (handle == nullptr) return kNullHandlePointer;

  if (type == TransportType::kSerial && config != nullptr && config->bytes[0] >= 100) {
    // The port byte names an adapter entry. One redirect at most: an entry that
    // names a further entry could lead back to itself.
    if (redirect.active) {
      redirect.refused = true;
      return kNoConfiguration;
    }
    Redirect nested{.active = true};
    const std::int32_t redirected = OpenEntry(handle, config->bytes[0], nested);
    if (redirected == kSelectorSuccess) return kSelectorSuccess;
    if (nested.refused) return kNoConfiguration;
    // No such entry: the byte is a COM port number after all.
  }

  const TransportRoute& route = RouteOf(type);
  TransportSlot& slot = Slot(type);
  if (!slot.module) {
    slot.module = plat::Library(names.ForTransport(type, plat::GetOsVersion()));
    if (!slot.module) return kNoDriverLibrary;
    if (!slot.column.Bind(slot.module.Handle())) {
      Unload(slot);
      return kNoDriverLibrary;
    }
  }

  DriverOpen* open = slot.column.Entry<DriverOpen>(openRow);
  if (open == nullptr) {
    if (slot.useCount == 0) Unload(slot);
    return kNoDriverLibrary;
  }

  const bool usb = type == TransportType::kUsb;
  if (usb) {
    // Every USB open through us shares the driver's one link on port id 1; the
    // count is raised first so a second open's failure cannot unload it.
    ++slot.useCount;
    if (config != nullptr) SetUsbPortId(*config, 1);
  }
  const std::int32_t result = open(handle, config);
  if (result == kSelectorSuccess) {
    *handle = static_cast<std::uint16_t>(*handle | route.tag);
    if (!usb) ++slot.useCount;
    return kSelectorSuccess;
  }
  if (usb && slot.useCount > 0) --slot.useCount;
  if (slot.useCount == 0) Unload(slot);
  return result;
}

std::int32_t MultiSelector::Close(TransportType type, std::uint16_t handle) {
  const TransportRoute& route = RouteOf(type);
  if ((handle & kTagMask) != route.tag) return kWrongTransport;
  TransportSlot& slot = Slot(type);
  // Counted down also when the driver's close then fails: the link is the
  // driver's business from here on.
  if (slot.useCount > 0) --slot.useCount;
  DriverClose* close = slot.column.Entry<DriverClose>(route.closeRow);
  if (close == nullptr) return kNoDriverLibrary;
  const std::int32_t result = close(static_cast<std::uint16_t>(handle & kDriverHandleMask));
  if (result == kSelectorSuccess && slot.useCount == 0) Unload(slot);
  return result;
}

std::int32_t MultiSelector::OpenEntry(std::uint16_t* handle, std::int16_t adapterNumber,
                                      Redirect& redirect) {
  AdapterConfigRecord record;
  record.adapterNumber = adapterNumber;
  if (const std::int32_t read = ReadAdapterConfig(record, names.ConfigFile()); read != 0) {
    return read;
  }
  if (!IsTransportType(record.transportType)) return kNoConfiguration;
  const auto type = static_cast<TransportType>(record.transportType);
  return Open(type, RouteOf(type).openRow, handle, &record.config, redirect);
}

std::int32_t MultiSelector::RestoreQBX(std::uint16_t handle) {
  const std::optional<TransportType> type = TransportOfHandle(handle);
  if (!type) return kNoTransport;
  return Close(*type, handle);
}

std::int32_t OpenExport(TransportType type, DriverRow openRow, std::uint16_t* handle,
                        driver::TransportConfig* config) {
  return driver::GuardExport([&] {
    Redirect redirect;
    return gSelector.Open(type, openRow, handle, config, redirect);
  });
}

std::int32_t CloseExport(TransportType type, std::uint16_t handle) {
  return driver::GuardExport([&] { return gSelector.Close(type, handle); });
}

std::int32_t SetName(DriverName which, const char* name) {
  return driver::GuardExport([&] {
    // A name that does not fit keeps the old one; callers always got 0.
    gSelector.names.Set(which, name);
    return kSelectorSuccess;
  });
}

}  // namespace
}  // namespace qbx::selector

using qbx::driver::TransportConfig;
using qbx::selector::DriverName;
using qbx::selector::TransportType;
namespace sel = qbx::selector;

extern "C" {

QBX_SELECTOR_API std::int32_t InitQBX(std::uint16_t* handle, std::int16_t adapterNumber) noexcept {
  return qbx::driver::GuardExport([&] {
    sel::Redirect redirect;
    return sel::gSelector.OpenEntry(handle, adapterNumber, redirect);
  });
}

QBX_SELECTOR_API std::int32_t RestoreQBX(std::uint16_t handle) noexcept {
  return qbx::driver::GuardExport([&] { return sel::gSelector.RestoreQBX(handle); });
}

std::int32_t InitCommLink(std::uint16_t* handle, TransportConfig* config) noexcept {
  return sel::OpenExport(TransportType::kSerial, sel::kRowInitCommLink, handle, config);
}
std::int32_t InitPCCard(std::uint16_t* handle, TransportConfig* config) noexcept {
  return sel::OpenExport(TransportType::kIsa, sel::kRowInitPCCard, handle, config);
}
std::int32_t InitTCP_IP(std::uint16_t* handle, TransportConfig* config) noexcept {
  return sel::OpenExport(TransportType::kTcpIp, sel::kRowInitTCP_IP, handle, config);
}
std::int32_t InitTCP_IPListen(std::uint16_t* handle, TransportConfig* config) noexcept {
  return sel::OpenExport(TransportType::kTcpIp, sel::kRowInitTCP_IPListen, handle, config);
}
std::int32_t InitUSBLink(std::uint16_t* handle, TransportConfig* config) noexcept {
  return sel::OpenExport(TransportType::kUsb, sel::kRowInitUSBLink, handle, config);
}

std::int32_t RestoreCommLink(std::uint16_t handle) noexcept {
  return sel::CloseExport(TransportType::kSerial, handle);
}
std::int32_t RestorePCCard(std::uint16_t handle) noexcept {
  return sel::CloseExport(TransportType::kIsa, handle);
}
std::int32_t RestoreTCP_IP(std::uint16_t handle) noexcept {
  return sel::CloseExport(TransportType::kTcpIp, handle);
}
std::int32_t RestoreUSBLink(std::uint16_t handle) noexcept {
  return sel::CloseExport(TransportType::kUsb, handle);
}

QBX_SELECTOR_API std::int32_t SetSerialDLL(const char* name) noexcept {
  return sel::SetName(DriverName::kSerial, name);
}
QBX_SELECTOR_API std::int32_t SetSerialHDLL(const char* name) noexcept {
  return sel::SetName(DriverName::kSerialH, name);
}
QBX_SELECTOR_API std::int32_t SetSerialBDLL(const char* name) noexcept {
  return sel::SetName(DriverName::kSerialB, name);
}
QBX_SELECTOR_API std::int32_t SetSerialNDLL(const char* name) noexcept {
  return sel::SetName(DriverName::kSerialN, name);
}
QBX_SELECTOR_API std::int32_t SetIsaDLL(const char* name) noexcept {
  return sel::SetName(DriverName::kIsa, name);
}
QBX_SELECTOR_API std::int32_t SetTcp_IpDLL(const char* name) noexcept {
  return sel::SetName(DriverName::kTcpIp, name);
}
QBX_SELECTOR_API std::int32_t SetUsb2KDLL(const char* name) noexcept {
  return sel::SetName(DriverName::kUsb2K, name);
}
QBX_SELECTOR_API std::int32_t SetUsb98DLL(const char* name) noexcept {
  return sel::SetName(DriverName::kUsb98, name);
}
QBX_SELECTOR_API std::int32_t SetWirelessDLL(const char* name) noexcept {
  return sel::SetName(DriverName::kWireless, name);
}
QBX_SELECTOR_API std::int32_t SetINIFile(const char* name) noexcept {
  return qbx::driver::GuardExport([&] {
    sel::gSelector.names.SetConfigFile(name);
    return sel::kSelectorSuccess;
  });
}

}  // extern "C"

// The forwarders, one per forwarded row of the driver export table, with the
// driver export's own signature (declared by driver_export_decls.h): the handle's
// tag picks the library, the driver gets the handle without it.
#define QBX_MULTI_ROW(Name, Shape, Owner, Selector, Rest, RestArgs) \
  QBX_MULTI_ROW_##Selector(Name, Shape, Rest, RestArgs)
#define QBX_MULTI_ROW_Routine(...)
#define QBX_MULTI_ROW_NotBound(...)
#define QBX_MULTI_ROW_Forward(Name, Shape, Rest, RestArgs)                                   \
  extern "C" std::int32_t Name QBX_DRIVER_PARAMS(Shape, Rest) noexcept {                     \
    auto* entry = sel::gSelector.Entry<qbx::driver::exports::Name>(handle, sel::kRow##Name); \
    if (entry == nullptr) return sel::kNoEntry;                                              \
    const auto driverHandle = static_cast<std::uint16_t>(handle & sel::kDriverHandleMask);   \
    return qbx::driver::GuardExport(                                                         \
        [&] { return entry QBX_DRIVER_ARGS(driverHandle, RestArgs); });                      \
  }
QBX_DRIVER_EXPORTS(QBX_MULTI_ROW)
#undef QBX_MULTI_ROW
