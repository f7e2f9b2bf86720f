// Another vendor's RP1210 library, as far as the client can tell: the RP1210
// entry points over a tiny in-memory client table, plus two hooks through which
// tests see what reached it. Built twice: with all ten entry points, and
// without the two optional ones (as an RP1210A-only library).
#include <cstdio>
#include <cstring>

#include "qbx/rp1210/rp1210_api.h"

#define FAKE_HOOK extern "C" __attribute__((visibility("default")))

namespace {

using namespace qbx::rp1210;

constexpr short kClients = 8;
bool gConnected[kClients + 1] = {};
char gLastSent[4096] = {};
short gLastSentLength = 0;
short gLastCommand = -1;
char gLastCommandData[64] = {};
short gLastCommandLength = 0;

// Copies a literal with its NUL; the RP1210 version outputs are sized by the
// interface for texts this short.
template <std::size_t N>
void Put(char* out, const char (&text)[N]) {
  std::memcpy(out, text, N);
}

bool Valid(short client) {
  return client >= 1 && client <= kClients && gConnected[client];
}

}  // namespace

extern "C" {

short RP1210_ClientConnect(WindowHandle, short deviceId, const char* protocol, long, long, short) {
  if (deviceId != 1 && deviceId != 150) return kErrInvalidDevice;
  if (protocol == nullptr ||
      (std::strcmp(protocol, kProtocolJ1939) != 0 && std::strcmp(protocol, kProtocolJ1708) != 0)) {
    return kErrInvalidProtocol;
  }
  for (short id = 1; id <= kClients; ++id) {
    if (!gConnected[id]) {
      gConnected[id] = true;
      return id;
    }
  }
  return kErrClientAreaFull;
}

short RP1210_ClientDisconnect(short clientId) {
  if (!Valid(clientId)) return kErrInvalidClientId;
  gConnected[clientId] = false;
  return kNoErrors;
}

short RP1210_ReadMessage(short clientId, char*, short, short) {
  return Valid(clientId) ? 0 : static_cast<short>(-kErrInvalidClientId);
}

short RP1210_SendMessage(short clientId, const char* message, short length, short, short) {
  if (!Valid(clientId)) return kErrInvalidClientId;
  if (message == nullptr || length < 0 || length > static_cast<short>(sizeof gLastSent)) {
    return kErrMessageTooLong;
  }
  std::memcpy(gLastSent, message, static_cast<std::size_t>(length));
  gLastSentLength = length;
  return kNoErrors;
}

short RP1210_SendCommand(short command, short clientId, char* data, short length) {
  if (!Valid(clientId)) return kErrInvalidClientId;
  gLastCommand = command;
  gLastCommandLength = 0;
  if (data != nullptr && length > 0 && length <= static_cast<short>(sizeof gLastCommandData)) {
    std::memcpy(gLastCommandData, data, static_cast<std::size_t>(length));
    gLastCommandLength = length;
  }
  if (command == kCmdSetAllFiltersToPass) return kNoErrors;
  if (command == kCmdProtectJ1939Address) {
    return length == kProtectAddressDataLength ? kNoErrors : kErrInvalidCommand;
  }
  return kErrCommandNotSupported;
}

void RP1210_ReadVersion(char* dllMajor, char* dllMinor, char* apiMajor, char* apiMinor) {
  Put(dllMajor, "7");
  Put(dllMinor, "1");
  Put(apiMajor, "2");
  Put(apiMinor, "0");
}

short RP1210_GetErrorMsg(short errorCode, char* text) {
  if (errorCode < kFirstErrorWithText || errorCode > kLastErrorWithText) return kErrCodeNotFound;
  std::snprintf(text, 80, "fake vendor error %d", errorCode);
  return kNoErrors;
}

short RP1210_GetHardwareStatus(short clientId, char* info, short infoSize, short) {
  if (!Valid(clientId)) return kErrInvalidClientId;
  if (infoSize != 16) return kErrInvalidCommand;
  std::memset(info, 0, 16);
  info[0] = 1;
  return kNoErrors;
}

#ifdef FAKE_RP1210_FULL
short RP1210_ReadDetailedVersion(short clientId, char* apiVersion, char* dllVersion,
                                 char* firmwareVersion) {
  if (!Valid(clientId)) return kErrInvalidClientId;
  Put(apiVersion, "2.00");
  Put(dllVersion, "7.01");
  Put(firmwareVersion, "none");
  return kNoErrors;
}

short RP1210_GetLastErrorMsg(short, int* subErrorCode, char* text, short) {
  if (subErrorCode != nullptr) *subErrorCode = 0;
  if (text != nullptr) text[0] = '\0';
  return kErrCodeNotFound;
}
#endif

}  // extern "C"

// The last message SendMessage accepted; returns its length.
FAKE_HOOK short FakeVendor_LastSent(char* buffer, short size) {
  const short n = gLastSentLength < size ? gLastSentLength : size;
  if (buffer != nullptr && n > 0) std::memcpy(buffer, gLastSent, static_cast<std::size_t>(n));
  return gLastSentLength;
}

// The last command number (-1: none yet) and its data.
FAKE_HOOK short FakeVendor_LastCommand(char* data, short size, short* length) {
  const short n = gLastCommandLength < size ? gLastCommandLength : size;
  if (data != nullptr && n > 0) std::memcpy(data, gLastCommandData, static_cast<std::size_t>(n));
  if (length != nullptr) *length = gLastCommandLength;
  return gLastCommand;
}
