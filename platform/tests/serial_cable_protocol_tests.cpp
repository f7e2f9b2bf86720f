// The virtual serial cable's message stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "serial_cable_protocol.h"

namespace qbx::plat::cable {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fields a type does not use stay at zero, and version is set only for HELLO and WELCOME. Same
// compares every field, so the decoder has to hand back the same zeros for unused fields.
Message Make(MessageType type, std::uint8_t lines = 0, std::uint32_t baud = 0, Bytes data = {}) {
  Message m;
  m.type = type;
  m.version = type == MessageType::kHello || type == MessageType::kWelcome ? kVersion : 0;
  m.lines = lines;
  m.baud = baud;
  m.data = std::move(data);
  return m;
}

bool Same(const Message& a, const Message& b) {
  return a.type == b.type && a.version == b.version && a.lines == b.lines && a.baud == b.baud &&
         a.data == b.data;
}

TEST(SerialCableProtocol, StreamCutAnywhereGivesTheSameMessagesInOrder) {
  const std::vector<Message> sent = {
      Make(MessageType::kHello, kDtr, 9600),
      Make(MessageType::kWelcome, kCts | kDsr),
      Make(MessageType::kPcLines, 0),
      Make(MessageType::kPcLines, kDtr),
      Make(MessageType::kData, 0, 28800, {0x80, 0x02, 0x00, 0x20, 0x5E}),
      Make(MessageType::kPcBaud, 0, 460800),
      Make(MessageType::kAdLines, kCts),
      Make(MessageType::kData, 0, 0, Bytes(kMaxDataBytes, 0xC0)),
      Make(MessageType::kBusy),
  };
  Bytes wire;
  for (const Message& m : sent) ASSERT_TRUE(Encode(m, wire));
  // HELLO carries version, lines and a four-byte baud, six bytes behind a three-byte header, so
  // nine in all. 9600 is 0x2580, sent as 80 25 00 00.
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 9),
            (Bytes{0x01, 0x06, 0x00, kVersion, kDtr, 0x80, 0x25, 0x00, 0x00}))
      << "type, little-endian length, payload";

  // Small pieces cut inside headers and payloads; the whole wire at once makes Pop find all the
  // messages after a single Feed.
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, wire.size()}) {
    SCOPED_TRACE(piece);
    Decoder d;
    std::vector<Message> got;
    for (std::size_t i = 0; i < wire.size(); i += piece) {
      d.Feed(wire.data() + i, std::min(piece, wire.size() - i));
      Message m;
      Decoder::Result r;
      while ((r = d.Pop(m)) == Decoder::Result::kMessage) got.push_back(m);
      // An error would end the loop above as well, so the last result tells a drained decoder from
      // a failed one.
      ASSERT_EQ(r, Decoder::Result::kNeedMore);
    }
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(Same(got[i], sent[i])) << i;
    EXPECT_EQ(d.Buffered(), 0u);
  }
}

TEST(SerialCableProtocol, MalformedStreamsFailForGood) {
  // Each case holds as many payload bytes as its length field announces. The decoder therefore has
  // no reason to answer kNeedMore, and the fault lies in the type, the length or the bits.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"unknown type", {0x7F, 0x00, 0x00}},
      {"wrong length for its type", {0x11, 0x02, 0x00, 0x01, 0x00}},
      {"DATA without bytes", {0x10, 0x04, 0x00, 0x80, 0x25, 0x00, 0x00}},
      {"DATA shorter than its baud", {0x10, 0x02, 0x00, 0x00, 0x00}},
      {"PC line bits that do not exist", {0x11, 0x01, 0x00, 0x08}},
      {"adapter line bits that do not exist", {0x13, 0x01, 0x00, 0x04}},
      {"HELLO with unknown line bits", {0x01, 0x06, 0x00, kVersion, 0xF0, 0, 0, 0, 0}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    Decoder d;
    d.Feed(bytes.data(), bytes.size());
    Message m;
    EXPECT_EQ(d.Pop(m), Decoder::Result::kError);
    Bytes good;
    // This message is valid by itself, so a second kError can only come from the decoder
    // remembering the first.
    ASSERT_TRUE(Encode(Make(MessageType::kPcLines, kRts), good));
    d.Feed(good.data(), good.size());
    EXPECT_EQ(d.Pop(m), Decoder::Result::kError) << "nothing after a bad message can be trusted";
  }

  Bytes out;
  EXPECT_FALSE(Encode(Make(MessageType::kData), out)) << "empty DATA";
  EXPECT_FALSE(Encode(Make(MessageType::kData, 0, 0, Bytes(kMaxDataBytes + 1, 1)), out));
  // CTS and DSR alone would be accepted for the adapter's lines; the extra bit 0x80 makes Encode
  // refuse.
  EXPECT_FALSE(Encode(Make(MessageType::kAdLines, kCts | kDsr | 0x80), out));
  // The three refused calls share one buffer, which shows that a failing Encode appends nothing,
  // not even a header.
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace qbx::plat::cable
