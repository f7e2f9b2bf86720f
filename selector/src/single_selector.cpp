// QBX32: the driver interface for one adapter at a time, without handles. It
// keeps the driver's link handle and the transport type of the adapter it
// opened last; opening another closes that one first, and every successful close
// unloads its driver library.
//
// One entry table serves whichever library it was bound from. A library can
// stay loaded after its close failed, so the table remembers its module and is
// bound again whenever a call is for another transport's library: otherwise a
// reopen would find an empty table, or call the other library's entries.
//
// No threads and no locks: the caller serialises its calls.
#include <array>
#include <cstdint>
#include <type_traits>

#include "qbx/driver/driver_exports.h"
#include "qbx/driver/export_guard.h"
#include "qbx/platform/library.h"
#include "qbx/platform/system_info.h"
#include "qbx/selector/adapter_config.h"
#include "qbx/selector/driver_entries.h"
#include "qbx/selector/driver_names.h"
#include "qbx/selector/selector_status.h"
#include "qbx/selector/transports.h"

#define QBX_SELECTOR_API __attribute__((visibility("default")))

namespace qbx::selector {
namespace {

class SingleSelector {
 public:
  SingleSelector() = default;
  // As the multiple-adapter selector: a library still loaded stays loaded.
  ~SingleSelector() {
    for (plat::Library& module : modules_) module.Release();
  }
  SingleSelector(const SingleSelector&) = delete;
  SingleSelector& operator=(const SingleSelector&) = delete;

  std::int32_t Open(TransportType type, DriverRow openRow, driver::TransportConfig* config,
                    bool closeCurrentFirst);
  std::int32_t Close(TransportType type);
  std::int32_t RestoreQBX();
  std::int32_t InitQBX(std::int16_t adapterNumber);

  // The entry of row in the current adapter's library, or nullptr.
  template <typename Fn>
  Fn* Entry(DriverRow row) {
    if (!IsTransportType(currentType_)) return nullptr;
    if (!BindTo(static_cast<TransportType>(currentType_))) return nullptr;
    return table_.Entry<Fn>(row);
  }

  std::uint16_t CurrentHandle() const { return currentHandle_; }

  DriverNames names;

 private:
  plat::Library& Module(TransportType type) { return modules_[static_cast<std::size_t>(type)]; }
  // Makes the table hold the entries of the type's loaded library. False when
  // that library is not loaded or lacks a mandatory entry.
  bool BindTo(TransportType type);
  void Unload(TransportType type) {
    Module(type).Reset();
    table_.Clear();
  }

  std::array<plat::Library, kTransportTypeCount> modules_;  // by TransportType
  DriverColumn table_;
  std::uint16_t currentHandle_ = 0;  // 0: no adapter open
  std::int16_t currentType_ = 0;     // TransportType of the last open attempt
};

SingleSelector gSelector;

bool SingleSelector::BindTo(TransportType type) {
  const plat::Library& module = Module(type);
  if (!module) return false;
  if (table_.Module() == module.Handle()) return true;
  return table_.Bind(module.Handle());
}

std::int32_t SingleSelector::Open(TransportType type, DriverRow openRow,
                                  driver::TransportConfig* config, bool closeCurrentFirst) {
  if (closeCurrentFirst && currentHandle_ != 0) RestoreQBX();

  plat::Library& module = Module(type);
  if (!module) {
    module = plat::Library(names.ForTransport(type, plat::GetOsVersion()));
    if (!module) return kNoDriverLibrary;
  }
  if (!BindTo(type)) {
    Unload(type);
    return kNoDriverLibrary;
  }
  DriverOpen* open = table_.Entry<DriverOpen>(openRow);
  if (open == nullptr) {
    Unload(type);
    return kNoDriverLibrary;
  }
  // The USB port id goes to the driver as parsed: only one adapter is open here.
  const std::int32_t result = open(&currentHandle_, config);
  if (result == kSelectorSuccess) {
    currentType_ = static_cast<std::int16_t>(type);
    return kSelectorSuccess;
  }
  Unload(type);
  currentHandle_ = 0;
  return result;
}

std::int32_t SingleSelector::Close(TransportType type) {
  if (!BindTo(type)) return kNoDriverLibrary;
  DriverClose* close = table_.Entry<DriverClose>(RouteOf(type).closeRow);
  if (close == nullptr) return kNoDriverLibrary;
  const std::int32_t result = close(currentHandle_);
  if (result == kSelectorSuccess) Unload(type);
  return result;
}

std::int32_t SingleSelector::RestoreQBX() {
  const std::int32_t result = IsTransportType(currentType_)
                                  ? Close(static_cast<TransportType>(currentType_))
                                  : kNoTransport;
  // Forgotten whatever the driver answered: a failed close leaves the link to it.
  currentHandle_ = 0;
  return result;
}

std::int32_t SingleSelector::InitQBX(std::int16_t adapterNumber) {
  if (currentHandle_ != 0) RestoreQBX();
  AdapterConfigRecord record;
  record.adapterNumber = adapterNumber;
  if (const std::int32_t read = ReadAdapterConfig(record, names.ConfigFile()); read != 0) {
    return read;
  }
  if (!IsTransportType(record.transportType)) return kNoConfiguration;
  const auto type = static_cast<TransportType>(record.transportType);
  const std::int32_t result = Open(type, RouteOf(type).openRow, &record.config, false);
  currentType_ = static_cast<std::int16_t>(type);
  return result;
}

std::int32_t OpenExport(TransportType type, DriverRow openRow, driver::TransportConfig* config) {
  return driver::GuardExport([&] { return gSelector.Open(type, openRow, config, true); });
}

std::int32_t CloseExport(TransportType type) {
  return driver::GuardExport([&] { return gSelector.Close(type); });
}

std::int32_t SetName(DriverName which, const char* name) {
  return driver::GuardExport([&] {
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

QBX_SELECTOR_API std::int32_t InitQBX(std::int16_t adapterNumber) noexcept {
  return qbx::driver::GuardExport([&] { return sel::gSelector.InitQBX(adapterNumber); });
}

QBX_SELECTOR_API std::int32_t RestoreQBX() noexcept {
  return qbx::driver::GuardExport([] { return sel::gSelector.RestoreQBX(); });
}

QBX_SELECTOR_API std::int32_t InitCommLink(TransportConfig* config) noexcept {
  return sel::OpenExport(TransportType::kSerial, sel::kRowInitCommLink, config);
}
QBX_SELECTOR_API std::int32_t InitPCCard(TransportConfig* config) noexcept {
  return sel::OpenExport(TransportType::kIsa, sel::kRowInitPCCard, config);
}
QBX_SELECTOR_API std::int32_t InitTCP_IP(TransportConfig* config) noexcept {
  return sel::OpenExport(TransportType::kTcpIp, sel::kRowInitTCP_IP, config);
}
// The first argument stands where the handle was and is ignored.
QBX_SELECTOR_API std::int32_t InitTCP_IPListen(std::uint32_t, TransportConfig* config) noexcept {
  return sel::OpenExport(TransportType::kTcpIp, sel::kRowInitTCP_IPListen, config);
}
QBX_SELECTOR_API std::int32_t InitUSBLink(TransportConfig* config) noexcept {
  return sel::OpenExport(TransportType::kUsb, sel::kRowInitUSBLink, config);
}

QBX_SELECTOR_API std::int32_t RestoreCommLink() noexcept {
  return sel::CloseExport(TransportType::kSerial);
}
QBX_SELECTOR_API std::int32_t RestorePCCard() noexcept {
  return sel::CloseExport(TransportType::kIsa);
}
QBX_SELECTOR_API std::int32_t RestoreTCP_IP() noexcept {
  return sel::CloseExport(TransportType::kTcpIp);
}
QBX_SELECTOR_API std::int32_t RestoreUSBLink() noexcept {
  return sel::CloseExport(TransportType::kUsb);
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

// The first argument stands where the handle was and is ignored.
QBX_SELECTOR_API std::int32_t GetWirelessInfo(std::uint32_t, char* text) noexcept {
  static_assert(
      std::is_same_v<qbx::driver::exports::GetWirelessInfo, std::int32_t(std::uint16_t, char*)>);
  auto* entry =
      sel::gSelector.Entry<qbx::driver::exports::GetWirelessInfo>(sel::kRowGetWirelessInfo);
  if (entry == nullptr) return sel::kNoEntry;
  const std::uint16_t handle = sel::gSelector.CurrentHandle();
  return qbx::driver::GuardExport([&] { return entry(handle, text); });
}

}  // extern "C"

// The forwarders, one per forwarded row of the driver export table, with the
// driver export's arguments after its handle; the stored link handle goes first.
// GetWirelessInfo, which keeps a placeholder for the handle, is written above:
// QBX_SINGLE_IS_OWN(Name) is 1 for the names listed as QBX_SINGLE_OWN_<Name>.
#define QBX_SINGLE_SECOND(first, second, ...) second
#define QBX_SINGLE_PICK(...) QBX_SINGLE_SECOND(__VA_ARGS__, 0, )
#define QBX_SINGLE_OWN_GetWirelessInfo ~, 1
#define QBX_SINGLE_IS_OWN(Name) QBX_SINGLE_PICK(QBX_SINGLE_OWN_##Name)
#define QBX_SINGLE_CAT_(a, b) a##b
#define QBX_SINGLE_CAT(a, b) QBX_SINGLE_CAT_(a, b)

#define QBX_SINGLE_ROW(Name, Shape, Owner, Selector, Rest, RestArgs) \
  QBX_SINGLE_ROW_##Selector(Name, Rest, RestArgs)
#define QBX_SINGLE_ROW_Routine(...)
#define QBX_SINGLE_ROW_NotBound(...)
#define QBX_SINGLE_ROW_Forward(Name, Rest, RestArgs) \
  QBX_SINGLE_CAT(QBX_SINGLE_FORWARD_, QBX_SINGLE_IS_OWN(Name))(Name, Rest, RestArgs)
#define QBX_SINGLE_FORWARD_1(...)
#define QBX_SINGLE_FORWARD_0(Name, Rest, RestArgs)                                            \
  extern "C" QBX_SELECTOR_API std::int32_t Name Rest noexcept {                               \
    auto* entry = sel::gSelector.Entry<qbx::driver::exports::Name>(sel::kRow##Name);          \
    if (entry == nullptr) return sel::kNoEntry;                                               \
    const std::uint16_t handle = sel::gSelector.CurrentHandle();                              \
    return qbx::driver::GuardExport([&] { return entry QBX_DRIVER_ARGS(handle, RestArgs); }); \
  }
QBX_DRIVER_EXPORTS(QBX_SINGLE_ROW)
#undef QBX_SINGLE_ROW
