/*
 * Logs each message the client sends and lets a test choose its result. Calls come in through the
 * scripted library's send hook and end in Send.
 */
#include "send_fake.h"

namespace qbx::diagnostics::testing {

SendFake& SendFake::Get() {
  static SendFake fake;
  return fake;
}

SendFake::SendFake() {
  library_.send = [this](short client, const char* message, short length, short, short) {
    return Send(client, message, length);
  };
}

rp1210client::RP1210FunctionTable SendFake::Table() {
  return Get().library_.Table();
}

void SendFake::Reset() {
  std::lock_guard<std::mutex> lk(mutex_);
  sent_.clear();
  result_ = nullptr;
  onSend = nullptr;
}

void SendFake::FailWhen(std::function<short(const SentMessage&)> result) {
  std::lock_guard<std::mutex> lk(mutex_);
  result_ = std::move(result);
}

std::vector<SentMessage> SendFake::Sent() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return sent_;
}

// The message is logged even if its send fails. result_ runs with the lock held, so it must not
// call Sent(), which takes the same mutex; onSend may.
short SendFake::Send(short client, const char* message, short length) {
  SentMessage sent{client, std::vector<std::uint8_t>(message, message + length)};
  short result = 0;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    sent_.push_back(sent);
    if (result_) result = result_(sent);
  }
  if (onSend) onSend(sent);
  return result;
}

}  // namespace qbx::diagnostics::testing
