#pragma once
// Function types of the selectors' own exports, for callers that bind them by
// name. The forwarders and the open and close exports of the multiple-adapter
// selector have the driver exports' types (qbx::driver::exports).
#include <cstdint>

#include "qbx/driver/driver_records.h"

namespace qbx::selector::exports {

// QBXM32 (and its copy QBXMRP32).
using InitQBX = std::int32_t(std::uint16_t* handle, std::int16_t adapterNumber);
using RestoreQBX = std::int32_t(std::uint16_t handle);
// SetSerialDLL, SetSerialHDLL, SetSerialBDLL, SetSerialNDLL, SetIsaDLL,
// SetTcp_IpDLL, SetUsb2KDLL, SetUsb98DLL, SetWirelessDLL and SetINIFile, in both
// selectors. A name that does not fit (79 characters for a library, 19 for the
// configuration file) keeps the old one; the answer is 0 either way.
using SetName = std::int32_t(const char* name);

// QBX32: the one adapter it keeps needs no handle.
namespace single {
using InitQBX = std::int32_t(std::int16_t adapterNumber);
using RestoreQBX = std::int32_t();
using Open = std::int32_t(driver::TransportConfig* config);
using OpenListen = std::int32_t(std::uint32_t ignored, driver::TransportConfig* config);
using Close = std::int32_t();
using GetWirelessInfo = std::int32_t(std::uint32_t ignored, char* text);
}  // namespace single

}  // namespace qbx::selector::exports
