#pragma once
// The RP1210 entry points of VH121032, bound by name from the library as an
// RP1210 program binds them.
#include <chrono>
#include <cstddef>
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

// Reads a client without blocking, keeping every message, until enough(what
// was read) holds or limit passes. A test waits for the messages it needs, not
// for a stretch of time: a busy machine delivers fewer in one.
template <typename Enough>
std::vector<std::vector<std::uint8_t>> ReadUntil(const Rp1210Library& vh, short client,
                                                 Enough enough, std::chrono::milliseconds limit) {
  std::vector<std::vector<std::uint8_t>> got;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buffer[2048];
  while (!enough(got) && std::chrono::steady_clock::now() < end) {
    const short n = vh.readMessage(client, buffer, sizeof buffer, 0);
    if (n > 0) {
      got.emplace_back(buffer, buffer + n);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return got;
}

// Reads until limit passes: what arrives in a stretch of time (what was on its
// way, or that nothing comes).
inline std::vector<std::vector<std::uint8_t>> ReadFor(const Rp1210Library& vh, short client,
                                                      std::chrono::milliseconds limit) {
  return ReadUntil(
      vh, client, [](const auto&) { return false; }, limit);
}

// Reads until count messages came (limit: only for a failing test).
inline std::vector<std::vector<std::uint8_t>> ReadCount(
    const Rp1210Library& vh, short client, std::size_t count,
    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return ReadUntil(
      vh, client, [count](const auto& got) { return got.size() >= count; }, limit);
}

}  // namespace qbx::e2e
