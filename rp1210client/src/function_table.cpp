/*
 * Turns an entry lookup into a table of callable RP1210 function pointers. BindRP1210Functions
 * goes through the entries in a fixed order, Bind fills one slot and applies the entry's Need, and
 * Resolve tries the possible export names. The caller gets either a table with its required
 * entries filled or an empty one, with messages going to the optional diagnostics stream.
 */
#include "qbx/rp1210client/function_table.h"

#include <initializer_list>

namespace qbx::rp1210client {

// Leaves out readDetailedVersion and getLastErrorMsg, the two entries binding tolerates as
// missing; callers must test those two for null themselves.
bool RP1210FunctionTable::Complete() const {
  return clientConnect != nullptr && clientDisconnect != nullptr && readMessage != nullptr &&
         sendMessage != nullptr && sendCommand != nullptr && readVersion != nullptr &&
         getErrorMsg != nullptr && getHardwareStatus != nullptr;
}

namespace {

// kRequired fails the binding, kWarnIfMissing prints a warning and goes on, kSilent goes on
// without a word.
enum class Need { kRequired, kWarnIfMissing, kSilent };

// The plain name first, then the decorated names of a Windows build. The
// error-text function takes two 4-byte arguments, so "@8" is its true
// decoration; "@16" is tried after it for libraries built with the wrong one.
void* Resolve(const EntryResolver& resolve, const char* plain,
              std::initializer_list<const char*> decorated) {
  if (void* p = resolve(plain)) return p;
  for (const char* name : decorated) {
    if (void* p = resolve(name)) return p;
  }
  return nullptr;
}

// Returns false only when a required entry is missing. For an optional entry, true can therefore
// come with a null slot.
template <typename Fn>
bool Bind(Fn& slot, const EntryResolver& resolve, const char* plain,
          std::initializer_list<const char*> decorated, Need need, std::FILE* diagnostics) {
  // The cast is unchecked: Fn must match the signature and calling convention of the library's
  // function, or calls through the slot are undefined.
  slot = reinterpret_cast<Fn>(Resolve(resolve, plain, decorated));
  if (slot != nullptr) return true;
  if (need == Need::kRequired) {
    if (diagnostics != nullptr) {
      std::fprintf(diagnostics, "Error:  Could not find procedure \"%s\" in DLL!\n", plain);
    }
    return false;
  }
  if (need == Need::kWarnIfMissing && diagnostics != nullptr) {
    std::fprintf(diagnostics,
                 "Warning:  Could not find procedure \"%s\" in DLL (RP1210A Only?) !\n", plain);
  }
  return true;
}

}  // namespace

bool BindRP1210Functions(RP1210FunctionTable& table, const EntryResolver& resolve,
                         std::FILE* diagnostics) {
  // Binding fills a local table, so the caller's table is not touched until the outcome is known.
  RP1210FunctionTable t;
  constexpr Need kReq = Need::kRequired;
  // Lookup order; a required entry that is missing ends the binding at once.
  const bool ok = Bind(t.clientConnect, resolve, rp1210::kClientConnectName,
                       {"_RP1210_ClientConnect@24"}, kReq, diagnostics) &&
                  Bind(t.clientDisconnect, resolve, rp1210::kClientDisconnectName,
                       {"_RP1210_ClientDisconnect@4"}, kReq, diagnostics) &&
                  Bind(t.readMessage, resolve, rp1210::kReadMessageName, {"_RP1210_ReadMessage@16"},
                       kReq, diagnostics) &&
                  Bind(t.sendMessage, resolve, rp1210::kSendMessageName, {"_RP1210_SendMessage@20"},
                       kReq, diagnostics) &&
                  Bind(t.sendCommand, resolve, rp1210::kSendCommandName, {"_RP1210_SendCommand@16"},
                       kReq, diagnostics) &&
                  Bind(t.readVersion, resolve, rp1210::kReadVersionName, {"_RP1210_ReadVersion@16"},
                       kReq, diagnostics) &&
                  Bind(t.readDetailedVersion, resolve, rp1210::kReadDetailedVersionName,
                       {"_RP1210_ReadDetailedVersion@16"}, Need::kWarnIfMissing, diagnostics) &&
                  Bind(t.getHardwareStatus, resolve, rp1210::kGetHardwareStatusName,
                       {"_RP1210_GetHardwareStatus@16"}, kReq, diagnostics) &&
                  Bind(t.getErrorMsg, resolve, rp1210::kGetErrorMsgName,
                       {"_RP1210_GetErrorMsg@8", "_RP1210_GetErrorMsg@16"}, kReq, diagnostics) &&
                  Bind(t.getLastErrorMsg, resolve, rp1210::kGetLastErrorMsgName,
                       {"_RP1210_GetLastErrorMsg@20"}, Need::kSilent, diagnostics);
  // On failure the entries already found are dropped too, so no half-filled table stays behind.
  table = ok ? t : RP1210FunctionTable{};
  return ok;
}

}  // namespace qbx::rp1210client
