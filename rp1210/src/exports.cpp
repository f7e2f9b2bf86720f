// The nine exported RP1210 functions. No exception leaves them: a failure that
// surfaces as one (memory) answers an error code.
#include <cstring>
#include <new>

#include "client_session.h"
#include "client_table.h"
#include "commands.h"
#include "device_context.h"
#include "formats.h"
#include "hardware_status.h"
#include "qbx/rp1210/rp1210_api.h"
#include "transmit_path.h"

namespace {

using namespace qbx::rp1210;

template <typename Fn>
short Guarded(short onFailure, Fn&& fn) noexcept {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return onFailure;
  } catch (...) {
    return onFailure;
  }
}

}  // namespace

extern "C" {

short RP1210_ClientConnect(WindowHandle window, short deviceId, const char* protocol,
                           long /*txBufferSize: not used*/, long rxBufferSize,
                           short isAppPacketizing) {
  return Guarded(kErrNotEnoughMemory, [&] {
    return ConnectClient(window, deviceId, protocol, rxBufferSize, isAppPacketizing);
  });
}

short RP1210_ClientDisconnect(short clientId) {
  return Guarded(kErrInvalidClientId, [&] { return DisconnectClient(clientId); });
}

short RP1210_ReadMessage(short clientId, char* buffer, short bufferSize, short block) {
  return Guarded(static_cast<short>(-kErrInvalidClientId),
                 [&] { return ReadClientMessage(clientId, buffer, bufferSize, block); });
}

short RP1210_SendMessage(short clientId, const char* message, short length, short notify,
                         short block) {
  return Guarded(kErrNotEnoughMemory,
                 [&] { return SendClientMessage(clientId, message, length, notify, block); });
}

short RP1210_SendCommand(short command, short clientId, char* data, short length) {
  return Guarded(kErrNotEnoughMemory,
                 [&] { return RunCommand(command, clientId, data, length); });
}

void RP1210_ReadVersion(char* dllMajor, char* dllMinor, char* apiMajor, char* apiMinor) {
  // Two characters at most each: any caller's buffer holds them.
  if (dllMajor != nullptr) std::memcpy(dllMajor, "5", 2);
  if (dllMinor != nullptr) std::memcpy(dllMinor, "55", 3);
  if (apiMajor != nullptr) std::memcpy(apiMajor, "2", 2);
  if (apiMinor != nullptr) std::memcpy(apiMinor, "0", 2);
}

short RP1210_ReadDetailedVersion(short clientId, char* apiVersion, char* dllVersion,
                                 char* firmwareVersion) {
  return Guarded(kErrHardwareNotResponding, [&]() -> short {
    ClientPin client(clientId);
    if (!client) return kErrInvalidClientId;
    if (apiVersion == nullptr || dllVersion == nullptr || firmwareVersion == nullptr) {
      return kErrInvalidCommand;
    }
    return ReadDetailedVersion(*client, apiVersion, dllVersion, firmwareVersion);
  });
}

short RP1210_GetErrorMsg(short errorCode, char* text) {
  const char* message = ErrorText(errorCode);
  if (message == nullptr) return kErrCodeNotFound;  // the caller's buffer stays as it was
  if (text == nullptr) return kErrInvalidCommand;
  // The longest text has 34 characters: the documented 35-byte buffer holds it.
  std::memcpy(text, message, std::strlen(message) + 1);
  return kNoErrors;
}

short RP1210_GetHardwareStatus(short clientId, char* info, short infoSize, short /*block*/) {
  return Guarded(kErrHardwareNotResponding, [&]() -> short {
    ClientPin client(clientId);
    if (!client) return kErrInvalidClientId;
    if (client->hardwareFault) return kErrHardwareNotResponding;
    if (info == nullptr || infoSize != kHardwareStatusSize) return kErrInvalidCommand;
    return ReadHardwareStatus(*client, reinterpret_cast<std::uint8_t*>(info));
  });
}

}  // extern "C"
