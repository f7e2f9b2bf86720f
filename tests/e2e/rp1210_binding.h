#pragma once
// The RP1210 entry points of VH121032, bound by name from the library as an
// RP1210 program binds them.
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "qbx/platform/library.h"
#include "qbx/rp1210/rp1210_api.h"

namespace qbx::e2e {

struct Rp1210Library {
  Rp1210Library() : library("VH121032") {
    if (!library) return;
    namespace api = qbx::rp1210;
    connect = library.EntryAs<api::ClientConnectFn>(api::kClientConnectName);
    disconnect = library.EntryAs<api::ClientDisconnectFn>(api::kClientDisconnectName);
    readMessage = library.EntryAs<api::ReadMessageFn>(api::kReadMessageName);
    sendMessage = library.EntryAs<api::SendMessageFn>(api::kSendMessageName);
    sendCommand = library.EntryAs<api::SendCommandFn>(api::kSendCommandName);
    readVersion = library.EntryAs<api::ReadVersionFn>(api::kReadVersionName);
    readDetailedVersion =
        library.EntryAs<api::ReadDetailedVersionFn>(api::kReadDetailedVersionName);
    getHardwareStatus = library.EntryAs<api::GetHardwareStatusFn>(api::kGetHardwareStatusName);
    getErrorMsg = library.EntryAs<api::GetErrorMsgFn>(api::kGetErrorMsgName);
  }
  bool Ready() const {
    return library && connect && disconnect && readMessage && sendMessage && sendCommand &&
           readVersion && readDetailedVersion && getHardwareStatus && getErrorMsg;
  }

  plat::Library library;
  rp1210::ClientConnectFn connect = nullptr;
  rp1210::ClientDisconnectFn disconnect = nullptr;
  rp1210::ReadMessageFn readMessage = nullptr;
  rp1210::SendMessageFn sendMessage = nullptr;
  rp1210::SendCommandFn sendCommand = nullptr;
  rp1210::ReadVersionFn readVersion = nullptr;
  rp1210::ReadDetailedVersionFn readDetailedVersion = nullptr;
  rp1210::GetHardwareStatusFn getHardwareStatus = nullptr;
  rp1210::GetErrorMsgFn getErrorMsg = nullptr;
};

// Reads a client without blocking until limit passes, keeping every message.
inline std::vector<std::vector<std::uint8_t>> ReadFor(const Rp1210Library& vh, short client,
                                                      std::chrono::milliseconds limit) {
  std::vector<std::vector<std::uint8_t>> got;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buffer[2048];
  while (std::chrono::steady_clock::now() < end) {
    const short n = vh.readMessage(client, buffer, sizeof buffer, 0);
    if (n > 0) {
      got.emplace_back(buffer, buffer + n);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return got;
}

}  // namespace qbx::e2e
