#pragma once
// A small RP1210 library for the pages' logic tests: it keeps every message
// sent and fails the sends a test names; every other call answers as the client
// library's scripted table does by itself. Bound through
// CRP1210Client::UseFunctionTable.
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "qbx/rp1210client/function_table.h"
#include "qbx/rp1210client/testing/scripted_rp1210.h"

namespace qbx::diagnostics::testing {

struct SentMessage {
  short client = 0;
  std::vector<std::uint8_t> bytes;
};

class SendFake {
 public:
  static SendFake& Get();
  static rp1210client::RP1210FunctionTable Table();

  void Reset();
  // The RP1210 result of a send (0: sent); runs under the fake's lock.
  void FailWhen(std::function<short(const SentMessage&)> result);
  std::vector<SentMessage> Sent() const;
  // Runs outside the lock after each send was logged.
  std::function<void(const SentMessage&)> onSend;

  short Send(short client, const char* message, short length);

 private:
  SendFake();

  rp1210client::testing::ScriptedRp1210 library_;
  mutable std::mutex mutex_;
  std::vector<SentMessage> sent_;
  std::function<short(const SentMessage&)> result_;
};

}  // namespace qbx::diagnostics::testing
