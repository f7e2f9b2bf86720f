#pragma once
// The table of a bound vendor library's RP1210 entry points, and the binding
// of those entry points by exported name.
#include <cstdio>
#include <functional>

#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210client {

// Storage order as the programs know it. The eight RP1210A functions are
// required; readDetailedVersion and getLastErrorMsg may be null.
struct RP1210FunctionTable {
  rp1210::ClientConnectFn clientConnect = nullptr;
  rp1210::ClientDisconnectFn clientDisconnect = nullptr;
  rp1210::ReadMessageFn readMessage = nullptr;
  rp1210::SendMessageFn sendMessage = nullptr;
  rp1210::SendCommandFn sendCommand = nullptr;
  rp1210::ReadVersionFn readVersion = nullptr;
  rp1210::ReadDetailedVersionFn readDetailedVersion = nullptr;
  rp1210::GetErrorMsgFn getErrorMsg = nullptr;
  rp1210::GetLastErrorMsgFn getLastErrorMsg = nullptr;
  rp1210::GetHardwareStatusFn getHardwareStatus = nullptr;

  // Every required entry is there.
  bool Complete() const;
};

// Looks an entry point up by name; nullptr when the library does not export it.
using EntryResolver = std::function<void*(const char* name)>;

// Binds the ten entry points, each by its plain name first and then by the
// decorated names a Windows build carries. A required entry found under no
// name stops the binding there: the table is cleared, one line goes to
// diagnostics and the result is false. A missing ReadDetailedVersion warns and
// stays null; a missing GetLastErrorMsg is silent.
bool BindRP1210Functions(RP1210FunctionTable& table, const EntryResolver& resolve,
                         std::FILE* diagnostics);

}  // namespace qbx::rp1210client
