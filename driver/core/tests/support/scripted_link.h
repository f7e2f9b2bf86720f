#pragma once
// A link on a scripted adapter for the mailbox frame tests: every command is
// acknowledged, the version query answered (buffer 32768), and loads numbered
// as the test queues (else 0, 1, 2, ...). Plus helpers to write frames as text.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "qbx/driver/adapter_frame.h"
#include "qbx/driver/link.h"
#include "qbx/driver/link_table.h"
#include "qbx/driver/mailbox.h"
#include "qbx/driver/mailbox_ext.h"
#include "support/scripted_transport.h"

namespace qbx::driver::testing {

inline Bytes Hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  for (std::string byte; in >> byte;)
    out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

// A sent frame without its checksum byte.
inline Bytes Body(const Bytes& frame) {
  return frame.empty() ? frame : Bytes(frame.begin(), frame.end() - 1);
}

// What the scripted adapter answers to a load: an ACK with a number, a NAK, an
// ACK without a data byte, or nothing.
struct LoadReply {
  enum Kind { kNumber, kNak, kBareAck, kSilent } kind = kNumber;
  std::uint8_t value = 0;
};

class ScriptedLink {
 public:
  ScriptedLink() {
    port = std::make_shared<ScriptedPort>();
    port->onSend = [this](ScriptedPort& p, const Bytes& f) { Answer(p, f); };
    EXPECT_EQ(OpenLink(&handle, std::make_unique<ScriptedTransport>(port), {}), kSuccess);
    state = FindLink(handle);
  }
  ~ScriptedLink() {
    state.reset();
    static_cast<void>(RestoreCommLink(handle));  // clean-up
  }
  void Queue(LoadReply reply) {
    std::lock_guard<std::mutex> lock(m_);
    replies_.push_back(reply);
  }
  // The frames sent since the open, without the version query.
  std::vector<Bytes> Sent() const {
    std::vector<Bytes> out;
    for (const Bytes& f : port->Sent()) {
      if (f[3] != 0x20) out.push_back(f);
    }
    return out;
  }
  Bytes Last() const {
    const auto sent = Sent();
    return sent.empty() ? Bytes{} : sent.back();
  }
  // Loads a block and answers its load with `number`.
  MailBoxRecord* Load(MailBoxBlock block, std::uint8_t number = 0) {
    Queue({LoadReply::kNumber, number});
    EXPECT_EQ(LoadMailBox(handle, &block), kSuccess);
    return block.record;
  }
  MailBoxRecordExt* LoadExt(MailBoxBlockExt block, std::uint8_t number = 0) {
    Queue({LoadReply::kNumber, number});
    EXPECT_EQ(LoadMailBoxExt(handle, &block), kSuccess);
    return block.record;
  }

  std::shared_ptr<ScriptedPort> port;
  std::uint16_t handle = 0;
  std::shared_ptr<LinkState> state;
  // Runs after the reply to each command, on the sending thread.
  std::function<void(ScriptedPort&, const Bytes&)> after;

 private:
  void Answer(ScriptedPort& p, const Bytes& f) {
    const std::uint8_t code = f[3];
    if (f[0] == kUnacknowledgedFrame) return;
    if (code == 0x42 || code == 0x43) {
      LoadReply reply;
      {
        std::lock_guard<std::mutex> lock(m_);
        if (!replies_.empty()) {
          reply = replies_.front();
          replies_.pop_front();
        } else {
          reply.value = next_++;
        }
      }
      switch (reply.kind) {
        case LoadReply::kNumber:
          p.DeliverAck(code, reply.value);
          break;
        case LoadReply::kNak:
          p.DeliverAck(code, reply.value);
          break;
        case LoadReply::kBareAck:
          p.Deliver(AdapterFrame(0xC0, code, {}, false));
          break;
        case LoadReply::kSilent:
          break;
      }
    } else {
      p.DeliverAck(code);
    }
    if (code == 0x20) {
      const std::string v = "Varnholt,,5.0.0,3.02.04,BUF32768";
      Bytes text(v.begin(), v.end());
      text.push_back(0);
      p.DeliverResponse(0x20, text);
    }
    if (after) after(p, f);
  }

  std::mutex m_;
  std::deque<LoadReply> replies_;
  std::uint8_t next_ = 0;
};

}  // namespace qbx::driver::testing
