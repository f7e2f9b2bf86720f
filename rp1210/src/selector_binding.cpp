/*
 * Loads the selector library for one context and fills a table of typed function pointers from its
 * exports. Bind resolves the names, makes the setter calls and only then checks that the table is
 * complete. The library handle and the table are kept together: a failed Bind clears both, so a
 * later call starts from nothing.
 */
#include "selector_binding.h"

#include "lock_rank.h"
#include "qbx/rp1210/rp1210_api.h"
#include "vendor_ini.h"

namespace qbx::rp1210 {

namespace {

// The pointer type comes from the table's field, so nothing checks that the name belongs to it: a
// mismatched pair would compile and be called with the wrong signature.
template <typename Fn>
void BindEntry(const plat::Library& library, Fn*& entry, const char* name) {
  entry = library.EntryAs<Fn*>(name);
}

}  // namespace

// Calling it again while bound returns success at once and does not repeat the setter calls.
short SelectorLibrary::Bind() {
  if (library_) return kNoErrors;
  library_ = plat::Library(kSelectorLibraryName);
  if (!library_) return kErrSelectorUnavailable;
  SelectorEntries& e = entries_;
  // The documented lookup order.
  BindEntry(library_, e.initQbx, "InitQBX");
  BindEntry(library_, e.restoreQbx, "RestoreQBX");
  BindEntry(library_, e.initDataLink, "InitDataLink");
  BindEntry(library_, e.checkDataLink, "CheckDataLink");
  BindEntry(library_, e.loadQbxBuffer, "LoadQBXBuffer");
  BindEntry(library_, e.readQbxBuffer, "ReadQBXBuffer");
  BindEntry(library_, e.loadMailBox, "LoadMailBox");
  BindEntry(library_, e.unloadMailBox, "UnloadMailBox");
  BindEntry(library_, e.transmitMailBoxAsync, "TransmitMailBoxAsync");
  BindEntry(library_, e.transmitMailBox, "TransmitMailBox");
  BindEntry(library_, e.updateTransmitMailBox, "UpdateTransmitMailBox");
  BindEntry(library_, e.updateTransmitMailBoxAsync, "UpdateTransmitMailBoxAsync");
  BindEntry(library_, e.configureTransportProtocol, "ConfigureTransportProtocol");
  BindEntry(library_, e.requestTimerValue, "RequestTimerValue");
  BindEntry(library_, e.setSerialDll, "SetSerialDLL");
  BindEntry(library_, e.setSerialHDll, "SetSerialHDLL");
  BindEntry(library_, e.setIsaDll, "SetIsaDLL");
  BindEntry(library_, e.setTcpIpDll, "SetTcp_IpDLL");
  BindEntry(library_, e.setUsb2KDll, "SetUsb2KDLL");
  BindEntry(library_, e.setUsb98Dll, "SetUsb98DLL");
  BindEntry(library_, e.setWirelessDll, "SetWirelessDLL");
  BindEntry(library_, e.setIniFile, "SetINIFile");
  BindEntry(library_, e.resetQbx, "ResetQBX");

  // The setters are made whenever the seven needed ones exist, before the
  // check of the other entries; that is the order an adapter sees.
  if (e.setIniFile && e.setSerialDll && e.setSerialHDll && e.setTcpIpDll && e.setUsb2KDll &&
      e.setUsb98Dll && e.setIsaDll) {
    lockrank::BeforeDriverCall("setters");
    e.setSerialDll("QBXSRP32.DLL");
    e.setIsaDll("QBXIRP32.DLL");
    e.setTcpIpDll("QBXTRP32.DLL");
    e.setSerialHDll("QBXHRP32.DLL");
    e.setUsb2KDll("QBXURP2K.DLL");
    e.setUsb98Dll("QBXURP98.DLL");
    e.setIniFile(kSelectorIniName);
    if (e.setWirelessDll) e.setWirelessDll("QBXWRP32.DLL");
  }
  // Requires 22 of the 23 entries; setWirelessDll is left out. A library lacking only ResetQBX has
  // therefore already received the setter calls when it is turned down here.
  const bool complete =
      e.initQbx && e.restoreQbx && e.initDataLink && e.checkDataLink && e.loadQbxBuffer &&
      e.readQbxBuffer && e.loadMailBox && e.unloadMailBox && e.transmitMailBoxAsync &&
      e.transmitMailBox && e.updateTransmitMailBox && e.updateTransmitMailBoxAsync &&
      e.configureTransportProtocol && e.requestTimerValue && e.setSerialDll && e.setSerialHDll &&
      e.setIsaDll && e.setTcpIpDll && e.setUsb2KDll && e.setUsb98Dll && e.setIniFile && e.resetQbx;
  if (!complete) {
    Unbind();
    return kErrSelectorUnavailable;
  }
  return kNoErrors;
}

// The pointers are cleared before the library is let go, so the table never points into an
// unloaded module. Entries() returns a reference and shows the nulls at once, but a pointer copied
// out earlier must not be called after this.
void SelectorLibrary::Unbind() {
  entries_ = SelectorEntries{};
  library_.Reset();
}

}  // namespace qbx::rp1210
