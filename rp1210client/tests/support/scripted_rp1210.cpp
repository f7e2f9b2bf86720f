#include "qbx/rp1210client/testing/scripted_rp1210.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace qbx::rp1210client::testing {

namespace {

// The fake the table's entries call. A call with none (after its fake is
// gone) is the test's fault: the library answers as one never initialised.
std::atomic<ScriptedRp1210*> gCurrent{nullptr};

ScriptedRp1210* Current() {
  return gCurrent.load();
}

short Connect(rp1210::WindowHandle, short device, const char* protocol, long, long, short) {
  ScriptedRp1210* f = Current();
  if (f == nullptr) return rp1210::kErrDllNotInitialized;
  return f->connect ? f->connect(device, protocol) : 1;
}

short Disconnect(short client) {
  ScriptedRp1210* f = Current();
  if (f == nullptr) return rp1210::kErrDllNotInitialized;
  return f->disconnect ? f->disconnect(client) : 0;
}

short Read(short client, char* buffer, short size, short block) {
  ScriptedRp1210* f = Current();
  if (f == nullptr) return static_cast<short>(-rp1210::kErrDllNotInitialized);
  return f->read ? f->read(client, buffer, size, block) : 0;
}

short Send(short client, const char* message, short length, short notify, short block) {
  ScriptedRp1210* f = Current();
  if (f == nullptr) return rp1210::kErrDllNotInitialized;
  return f->send ? f->send(client, message, length, notify, block) : 0;
}

short Command(short command, short client, char* data, short length) {
  ScriptedRp1210* f = Current();
  if (f == nullptr) return rp1210::kErrDllNotInitialized;
  return f->command ? f->command(command, client, data, length) : 0;
}

void Version(char* dllMajor, char* dllMinor, char* apiMajor, char* apiMinor) {
  ScriptedRp1210* f = Current();
  if (f != nullptr && f->version) {
    f->version(dllMajor, dllMinor, apiMajor, apiMinor);
    return;
  }
  std::strcpy(dllMajor, "1");
  std::strcpy(dllMinor, "0");
  std::strcpy(apiMajor, "2");
  std::strcpy(apiMinor, "0");
}

short DetailedVersion(short client, char* api, char* dll, char* firmware) {
  ScriptedRp1210* f = Current();
  if (f == nullptr || !f->detailedVersion) return rp1210::kErrDllNotInitialized;
  return f->detailedVersion(client, api, dll, firmware);
}

short ErrorText(short code, char* text) {
  ScriptedRp1210* f = Current();
  if (f != nullptr && f->errorText) return f->errorText(code, text);
  std::snprintf(text, 80, "fake error %d", code);
  return 0;
}

short LastErrorText(short code, int* subCode, char* text, short client) {
  ScriptedRp1210* f = Current();
  if (f == nullptr || !f->lastErrorText) return rp1210::kErrDllNotInitialized;
  return f->lastErrorText(code, subCode, text, client);
}

short HardwareStatus(short client, char* info, short size, short block) {
  ScriptedRp1210* f = Current();
  if (f == nullptr) return rp1210::kErrDllNotInitialized;
  return f->hardwareStatus ? f->hardwareStatus(client, info, size, block) : 0;
}

}  // namespace

ScriptedRp1210::~ScriptedRp1210() {
  ScriptedRp1210* self = this;
  gCurrent.compare_exchange_strong(self, nullptr);
}

RP1210FunctionTable ScriptedRp1210::Table() {
  gCurrent.store(this);
  return {.clientConnect = Connect,
          .clientDisconnect = Disconnect,
          .readMessage = Read,
          .sendMessage = Send,
          .sendCommand = Command,
          .readVersion = Version,
          .readDetailedVersion = detailedVersion ? DetailedVersion : nullptr,
          .getErrorMsg = ErrorText,
          .getLastErrorMsg = lastErrorText ? LastErrorText : nullptr,
          .getHardwareStatus = HardwareStatus};
}

}  // namespace qbx::rp1210client::testing
