/* The ten entry points an RP1210 library exports, declared for C and C++.
 * The RP1210 library of this system defines them; a client may call them
 * directly (linked against VH121032.so) or, as this system's programs do,
 * load a vendor's library by name and call through pointers of the same
 * types (qbx/rp1210/rp1210_api.h, for C++, has them with the result codes,
 * command numbers and message formats).
 *
 * Results are short. RP1210_ClientConnect answers a client id (1-16) or an
 * error code: it failed when (unsigned short)result > 127. RP1210_ReadMessage
 * answers the length of a message (> 0), 0 when none waits, or a negated
 * error code. RP1210_GetErrorMsg gives the text of a code (128-163).
 *
 * `long` is 64 bits and the window handle pointer-sized here: a client and a
 * library that disagreed on a width would corrupt each other's stack, so use
 * these declarations rather than a Windows header's. */
#ifndef QBX_RP1210_RP1210_EXPORTS_H
#define QBX_RP1210_RP1210_EXPORTS_H

#include <stdint.h>

/* Default visibility, so that a library built with hidden visibility can
 * export exactly these through its version script. */
#define QBX_RP1210_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* window: the value of a window that registered a handler for the library's
 * notifications (0: none). */
QBX_RP1210_API short RP1210_ClientConnect(uintptr_t window, short deviceId, const char* protocol,
                                          long txBufferSize, long rxBufferSize,
                                          short isAppPacketizing);
QBX_RP1210_API short RP1210_ClientDisconnect(short clientId);
QBX_RP1210_API short RP1210_ReadMessage(short clientId, char* buffer, short bufferSize,
                                        short block);
QBX_RP1210_API short RP1210_SendMessage(short clientId, const char* message, short length,
                                        short notify, short block);
QBX_RP1210_API short RP1210_SendCommand(short command, short clientId, char* data, short length);
QBX_RP1210_API void RP1210_ReadVersion(char* dllMajor, char* dllMinor, char* apiMajor,
                                       char* apiMinor);
QBX_RP1210_API short RP1210_ReadDetailedVersion(short clientId, char* apiVersion, char* dllVersion,
                                                char* firmwareVersion);
QBX_RP1210_API short RP1210_GetErrorMsg(short errorCode, char* text);
QBX_RP1210_API short RP1210_GetLastErrorMsg(short errorCode, int* subErrorCode, char* text,
                                            short clientId);
QBX_RP1210_API short RP1210_GetHardwareStatus(short clientId, char* info, short infoSize,
                                              short block);

#ifdef __cplusplus
}
#endif

#endif
