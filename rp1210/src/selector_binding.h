#pragma once
// The multiple-adapter selector as every device context binds it: loaded by
// name as QBXMRP32, 23 entry points bound by name, then told the driver library
// names of the RP1210 build and its configuration file.
#include "qbx/driver/driver_exports.h"
#include "qbx/platform/library.h"
#include "qbx/selector/selector_exports.h"

namespace qbx::rp1210 {

inline constexpr const char* kSelectorLibraryName = "QBXMRP32.DLL";

struct SelectorEntries {
  selector::exports::InitQBX* initQbx = nullptr;
  selector::exports::RestoreQBX* restoreQbx = nullptr;
  driver::exports::InitDataLink* initDataLink = nullptr;
  driver::exports::CheckDataLink* checkDataLink = nullptr;
  driver::exports::LoadQBXBuffer* loadQbxBuffer = nullptr;
  driver::exports::ReadQBXBuffer* readQbxBuffer = nullptr;
  driver::exports::LoadMailBox* loadMailBox = nullptr;
  driver::exports::UnloadMailBox* unloadMailBox = nullptr;
  driver::exports::TransmitMailBoxAsync* transmitMailBoxAsync = nullptr;
  driver::exports::TransmitMailBox* transmitMailBox = nullptr;
  driver::exports::UpdateTransmitMailBox* updateTransmitMailBox = nullptr;
  driver::exports::UpdateTransmitMailBoxAsync* updateTransmitMailBoxAsync = nullptr;
  driver::exports::ConfigureTransportProtocol* configureTransportProtocol = nullptr;
  driver::exports::RequestTimerValue* requestTimerValue = nullptr;
  selector::exports::SetName* setSerialDll = nullptr;
  selector::exports::SetName* setSerialHDll = nullptr;
  selector::exports::SetName* setIsaDll = nullptr;
  selector::exports::SetName* setTcpIpDll = nullptr;
  selector::exports::SetName* setUsb2KDll = nullptr;
  selector::exports::SetName* setUsb98Dll = nullptr;
  selector::exports::SetName* setWirelessDll = nullptr;  // optional
  selector::exports::SetName* setIniFile = nullptr;
  driver::exports::ResetQBX* resetQbx = nullptr;
};

// One context's binding. Every call through it is made under the selector gate
// (adapter_access.h).
class SelectorLibrary {
 public:
  // Loads, binds and makes the setter calls; 0, or 254 when the library cannot
  // be loaded or lacks a required entry (it is then freed again). The caller
  // holds the selector gate exclusively: the setters change the selector's
  // tables.
  short Bind();
  void Unbind();
  bool Bound() const { return static_cast<bool>(library_); }
  const SelectorEntries& Entries() const { return entries_; }

 private:
  plat::Library library_;
  SelectorEntries entries_;
};

}  // namespace qbx::rp1210
