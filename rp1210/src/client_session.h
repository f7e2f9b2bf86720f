#pragma once
// The client side of the exports: connect, disconnect and read.
#include <cstdint>

#include "qbx/platform/window_message.h"

namespace qbx::rp1210 {

// A receive buffer size of 0 means this many bytes.
inline constexpr long kDefaultReceiveBuffer = 8192;
// Larger receive buffers are refused as memory that cannot be had.
inline constexpr long kMaxReceiveBuffer = 16L * 1024 * 1024;
// The documented pause of every disconnect; it is no barrier: pins are.
inline constexpr std::int64_t kDisconnectPause = 250;

short ConnectClient(plat::WindowHandle window, short deviceId, const char* protocol,
                    long receiveBufferSize, short appPacketizes);
short DisconnectClient(short clientId);
short ReadClientMessage(short clientId, char* buffer, short size, short block);

}  // namespace qbx::rp1210
