#include "send_fake.h"

#include <cstdio>
#include <cstring>

#include "qbx/rp1210/rp1210_api.h"

namespace qbx::diagnostics::testing {

namespace {

short Connect(rp1210::WindowHandle, short, const char*, long, long, short) {
  return 1;
}
short Disconnect(short) {
  return 0;
}
short Read(short, char*, short, short) {
  return 0;
}
short Send(short client, const char* message, short length, short, short) {
  return SendFake::Get().Send(client, message, length);
}
short Command(short, short, char*, short) {
  return 0;
}
void Version(char* a, char* b, char* c, char* d) {
  std::strcpy(a, "1");
  std::strcpy(b, "0");
  std::strcpy(c, "2");
  std::strcpy(d, "0");
}
short ErrorMsg(short code, char* text) {
  std::snprintf(text, 80, "fake error %d", code);
  return 0;
}
short HardwareStatus(short, char*, short, short) {
  return 0;
}

}  // namespace

SendFake& SendFake::Get() {
  static SendFake fake;
  return fake;
}

rp1210client::RP1210FunctionTable SendFake::Table() {
  rp1210client::RP1210FunctionTable t;
  t.clientConnect = Connect;
  t.clientDisconnect = Disconnect;
  t.readMessage = Read;
  t.sendMessage = qbx::diagnostics::testing::Send;
  t.sendCommand = Command;
  t.readVersion = Version;
  t.getErrorMsg = ErrorMsg;
  t.getHardwareStatus = HardwareStatus;
  return t;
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
