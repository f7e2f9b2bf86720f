#pragma once
// A scripted RP1210 library for the program's logic tests, bound through
// CRP1210Client::UseFunctionTable: connect results per protocol, addresses that
// refuse a claim, a receive queue per client, and a log of every call. The
// table is the client library's scripted one, with these answers in its slots.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qbx/rp1210client/function_table.h"
#include "qbx/rp1210client/testing/scripted_rp1210.h"

namespace qbx::diagnostics::testing {

struct FakeCall {
  std::string function;  // "connect", "disconnect", "send", "command"
  short client = 0;
  std::string protocol;  // connect
  short command = 0;     // command
  std::vector<std::uint8_t> data;
};

// A J1939 request as sent: the requested PGN and the destination.
struct SentRequest {
  std::uint32_t pgn = 0;
  std::uint8_t source = 0;
  std::uint8_t destination = 0;
  bool operator==(const SentRequest&) const = default;
};

class FakeRp1210 {
 public:
  static FakeRp1210& Get();
  static rp1210client::RP1210FunctionTable Table();

  // Back to: J1939 connects as client 1, J1708 as client 2, every claim
  // succeeds, empty queues, no calls.
  void Reset();

  void SetConnectResult(const std::string& protocol, short result);
  void RefuseClaim(std::uint8_t address);
  void Push(short client, std::vector<std::uint8_t> message);
  std::size_t Pending(short client) const;
  // Makes every read of the client return a copy of this message (bench).
  void SetEndless(short client, std::vector<std::uint8_t> message);
  // Every send answers `result`; every read of the client answers `result`
  // (a negated error) instead of its queue while it is not 0.
  void SetSendResult(short result);
  void SetReadResult(short client, short result);

  std::vector<FakeCall> Calls() const;
  std::vector<SentRequest> J1939Requests() const;
  std::vector<std::uint8_t> J1587Requests() const;  // the PIDs
  // Calls on a client after it was disconnected (reads included).
  int CallsAfterDisconnect() const { return afterDisconnect_.load(); }
  long Reads() const { return reads_.load(); }

  // Runs (outside the fake's lock) on every send, after it was logged.
  std::function<void(const FakeCall&)> onSend;
  // Runs on every disconnect before it is logged.
  std::function<void(short client)> onDisconnect;

  // The entry points.
  short Connect(const char* protocol);
  short Disconnect(short client);
  short Read(short client, char* buffer, short size);
  short Send(short client, const char* message, short length);
  short Command(short command, short client, char* data, short length);

 private:
  FakeRp1210();
  void Touch(short client);

  rp1210client::testing::ScriptedRp1210 library_;

  mutable std::mutex mutex_;
  std::map<std::string, short> connectResults_;
  std::set<std::uint8_t> refused_;
  std::map<short, std::deque<std::vector<std::uint8_t>>> queues_;
  std::map<short, std::vector<std::uint8_t>> endless_;
  short sendResult_ = 0;
  std::map<short, short> readResults_;
  std::set<short> disconnected_;
  std::vector<FakeCall> calls_;
  std::atomic<int> afterDisconnect_{0};
  std::atomic<long> reads_{0};
};

// Messages in the read format (no echo byte).
std::vector<std::uint8_t> J1939ReadMessage(std::uint32_t timestamp, std::uint32_t pgn,
                                           std::uint8_t source, std::uint8_t destination,
                                           std::vector<std::uint8_t> data);
std::vector<std::uint8_t> J1708ReadMessage(std::uint32_t timestamp,
                                           std::vector<std::uint8_t> midAndData);

}  // namespace qbx::diagnostics::testing
