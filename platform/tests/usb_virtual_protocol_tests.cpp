/*
 * Checks the byte format of the messages that carry virtual USB traffic, in both directions. One
 * test encodes a sample of each message type, decodes it and compares the fields; the other feeds
 * Decode byte strings that each break one rule of the format. A message starts with its type byte,
 * and wider numbers follow low byte first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "usb_virtual_protocol.h"

namespace qbx::plat::usbv {
namespace {

using Bytes = std::vector<std::uint8_t>;

Message Make(MessageType type) {
  Message m;
  m.type = type;
  return m;
}

TEST(UsbVirtualProtocol, EveryMessageRoundTrips) {
  // Messages refer to their data by pointer and size, so this buffer must outlive the ones
  // collected below.
  const Bytes payload = {0x80, 0x02, 0x00, 0x20};
  std::vector<Message> all;
  Message hello = Make(MessageType::kHello);
  hello.vendorId = 0x0525;
  hello.productId = 0xA490;
  // No two bytes are alike here, nor in the sequence number further down, so a swapped byte order
  // or a truncated field shows.
  hello.attachment = 0x0123456789ABCDEFull;
  all.push_back(hello);
  all.push_back(Make(MessageType::kClaim));
  Message busy = Make(MessageType::kClaimReply);
  busy.status = kStatusBusy;
  all.push_back(busy);
  Message control = Make(MessageType::kControlIn);
  control.seq = 0xA1B2C3D4;
  // A standard USB request: read the configuration descriptor with index 0, at most 32 bytes.
  control.setup = UsbSetup{0x80, 6, 0x0200, 0, 32};
  all.push_back(control);
  Message reply = Make(MessageType::kControlReply);
  reply.seq = 7;
  reply.data = payload.data();
  reply.size = payload.size();
  all.push_back(reply);
  Message out = Make(MessageType::kOut);
  out.seq = 8;
  out.endpoint = 0x01;
  out.data = payload.data();
  out.size = payload.size();
  all.push_back(out);
  Message stalled = Make(MessageType::kOutReply);
  stalled.seq = 8;
  stalled.status = kStatusStall;
  all.push_back(stalled);
  // A transfer of zero length is valid: the message simply ends after the endpoint. Without the
  // endpoint it is refused, as the next test shows.
  Message zlp = Make(MessageType::kIn);
  zlp.endpoint = 0x82;
  all.push_back(zlp);

  for (const Message& m : all) {
    SCOPED_TRACE(static_cast<int>(m.type));
    const Bytes bytes = Encode(m);
    Message back;
    ASSERT_TRUE(Decode(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back.type, m.type);
    EXPECT_EQ(back.vendorId, m.vendorId);
    EXPECT_EQ(back.productId, m.productId);
    EXPECT_EQ(back.attachment, m.attachment);
    EXPECT_EQ(back.seq, m.seq);
    EXPECT_EQ(back.status, m.status);
    EXPECT_EQ(back.endpoint, m.endpoint);
    EXPECT_EQ(back.setup.value, m.setup.value);
    EXPECT_EQ(back.setup.length, m.setup.length);
    EXPECT_EQ(Bytes(back.data, back.data + back.size), Bytes(m.data, m.data + m.size));
    // Encoding again covers what is not compared above, such as the setup fields other than value
    // and length.
    EXPECT_EQ(Encode(back), bytes);
  }
}

TEST(UsbVirtualProtocol, MalformedMessagesAreRefused) {
  // Type, four bytes of sequence number and endpoint make 6 bytes, followed by one data byte more
  // than a transfer may have. Type and endpoint are valid, so only the size is wrong.
  Bytes oversizedOut(6 + kUsbMaxTransfer + 1, 0);
  oversizedOut[0] = 6;
  oversizedOut[5] = 0x01;
  // In the entries below, the endpoint's top bit gives the direction, so 0x82 is wrong for OUT and
  // 0x01 for IN. Likewise the setup's first byte is 0x00 where an IN request has 0x80.
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"nothing", {}},
      {"unknown type 0", {0}},
      {"unknown type 9", {9, 0}},
      {"hello of another version", {1, 2, 0x25, 0x05, 0x90, 0xA4, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"short hello", {1, 1, 0x25, 0x05, 0x90, 0xA4, 1, 2, 3}},
      {"claim with a tail", {2, 0}},
      {"claim reply of unknown status", {3, 2}},
      {"control request without an IN stage", {4, 1, 0, 0, 0, 0x00, 6, 0, 1, 0, 0, 18, 0}},
      {"short control request", {4, 1, 0, 0, 0, 0x80, 6}},
      {"stalled control reply with data", {5, 1, 0, 0, 0, 1, 0xAA}},
      {"OUT to an IN endpoint", {6, 1, 0, 0, 0, 0x82, 0xAA}},
      {"OUT longer than a transfer", oversizedOut},
      {"OUT reply with a tail", {7, 1, 0, 0, 0, 0, 0}},
      {"OUT reply of unknown status", {7, 1, 0, 0, 0, 2}},
      {"IN from an OUT endpoint", {8, 0x01, 0xAA}},
      {"IN without an endpoint", {8}},
  };
  for (const auto& c : cases) {
    Message m;
    // For the empty case data() may be null, so the size has to be checked before the type byte is
    // read.
    EXPECT_FALSE(Decode(c.bytes.data(), c.bytes.size(), m)) << c.what;
  }
}

}  // namespace
}  // namespace qbx::plat::usbv
