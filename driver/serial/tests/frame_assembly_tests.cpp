// Adapter frames out of serial byte streams: the RTS/CTS reader's assembly
// with its resynchronisation, and the DSR/DTR receive turn's read.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "qbx/serial/frame_assembly.h"

namespace qbx::serial {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An adapter frame as the adapter writes it on a serial line: length = data + 3,
// checksum last.
Bytes AdapterFrame(std::uint8_t type, std::uint8_t code, const Bytes& data) {
  const std::size_t length = data.size() + 3;
  Bytes f{type, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8),
          code};
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(static_cast<std::uint8_t>(0x100 - ByteSum(f.data(), f.size())));
  return f;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Hands out its bytes read by read: each entry of `reads` is what one port
// read finds (a read never gets more than is there); then the line is quiet.
class ScriptedSource final : public ByteSource {
 public:
  explicit ScriptedSource(std::deque<Bytes> reads) : reads_(std::move(reads)) {}
  std::size_t Read(std::uint8_t* buffer, std::size_t n) override {
    ++reads_made;
    if (reads_.empty()) return 0;
    Bytes& next = reads_.front();
    const std::size_t k = std::min(n, next.size());
    std::copy_n(next.begin(), k, buffer);
    next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(k));
    if (next.empty()) reads_.pop_front();
    return k;
  }
  bool StopAsked() const override { return false; }
  int reads_made = 0;

 private:
  std::deque<Bytes> reads_;
};

// Every frame the reader assembles from the stream until the line is quiet.
std::vector<Bytes> Assemble(StreamFrameReader& reader, ScriptedSource& source) {
  std::vector<Bytes> frames;
  driver::FrameRecord record{};
  for (int quiet = 0; quiet < 2;) {
    switch (reader.Next(source, record)) {
      case Assembly::kFrame:
        frames.emplace_back(record.frame, record.frame + record.count);
        quiet = 0;
        break;
      case Assembly::kDropped:
        quiet = 0;
        break;
      case Assembly::kNothing:
        // The reader goes on at once only with bytes it holds.
        if (!reader.HasBufferedBytes()) ++quiet;
        break;
      case Assembly::kStopped:
        return frames;
    }
  }
  return frames;
}

const Bytes kVersionAck = AdapterFrame(0xC0, 0x20, {0x00});  // C0 04 00 20 00 1C
const Bytes kEvent = AdapterFrame(0x80, 0x13, {0x40, 0x42, 0x0F, 0x00});

TEST(SerialStreamReader, KnownFrameBytes) {
  EXPECT_EQ(kVersionAck, (Bytes{0xC0, 0x04, 0x00, 0x20, 0x00, 0x1C}));
}

struct StreamCase {
  const char* name;
  std::deque<Bytes> reads;
  std::vector<Bytes> expected;
  int dropped;
};

Bytes WithBadSum(Bytes f) {
  f.back() = static_cast<std::uint8_t>(f.back() + 1);
  return f;
}

Bytes Header(std::uint8_t type, std::uint16_t length) {
  return {type, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
}

std::vector<StreamCase> StreamCases() {
  const Bytes garbage30(30, 0x11);
  const Bytes minimal = AdapterFrame(0x80, 0x24, {});           // length 3: code and checksum only
  Bytes longest = AdapterFrame(0x80, 0x04, Bytes(2046, 0x5A));  // length 2049
  return {
      {"GoodFrame", {kVersionAck}, {kVersionAck}, 0},
      {"MinimalFrame", {minimal}, {minimal}, 0},
      {"LongestFrame", {longest}, {longest}, 0},
      {"BadSumDroppedNextDecoded", {Join({WithBadSum(kEvent), kVersionAck})}, {kVersionAck}, 1},
      {"GarbageBeforeAFrame", {Join({garbage30, kEvent})}, {kEvent}, 1},
      // A type byte inside the garbage starts a false frame; the real one that
      // follows is still found.
      {"GarbageWithAFrameTypeByte", {Join({{0x11, 0x80, 0x22, 0x05}, kEvent})}, {kEvent}, 2},
      {"GarbageEndingInAFrameTypeByte", {Join({{0x33, 0xC0}, kVersionAck})}, {kVersionAck}, 2},
      {"Length2050Refused", {Join({Header(0x80, 2050), kVersionAck})}, {kVersionAck}, 1},
      {"Length0Refused", {Join({Header(0x80, 0), kVersionAck})}, {kVersionAck}, 1},
      {"Length1Refused", {Join({Header(0xC0, 1), {0x3F}, kVersionAck})}, {kVersionAck}, 1},
      // Length 2 would make the checksum the frame's code.
      {"Length2Refused", {Join({{0x80, 0x02, 0x00, 0x7E}, kVersionAck})}, {kVersionAck}, 1},
      {"HeaderSplitAcrossReads",
       {Bytes(kEvent.begin(), kEvent.begin() + 2), Bytes(kEvent.begin() + 2, kEvent.end())},
       {kEvent},
       0},
      {"BodyInPieces",
       {Bytes(kEvent.begin(), kEvent.begin() + 4), Bytes(kEvent.begin() + 4, kEvent.begin() + 6),
        Bytes(kEvent.begin() + 6, kEvent.end())},
       {kEvent},
       0},
      {"BackToBackInOneRead",
       {Join({kVersionAck, kEvent, kVersionAck})},
       {kVersionAck, kEvent, kVersionAck},
       0},
  };
}

class SerialStreamReader : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SerialStreamReader, AssemblesTheGoodFramesOfTheStream) {
  const StreamCase& c = GetParam();
  ScriptedSource source(c.reads);
  StreamFrameReader reader;
  EXPECT_EQ(Assemble(reader, source), c.expected);
  EXPECT_EQ(reader.DroppedFrames(), static_cast<std::uint64_t>(c.dropped));
  EXPECT_TRUE(reader.InStep());
}

INSTANTIATE_TEST_SUITE_P(Streams, SerialStreamReader, ::testing::ValuesIn(StreamCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A partial header is kept across quiet reads and completed by what comes next.
TEST(SerialStreamReaderState, PartialHeaderIsNotLost) {
  StreamFrameReader reader;
  driver::FrameRecord record{};
  ScriptedSource first({Bytes(kEvent.begin(), kEvent.begin() + 1)});
  EXPECT_EQ(reader.Next(first, record), Assembly::kNothing);
  ScriptedSource second({Bytes(kEvent.begin() + 1, kEvent.end())});
  ASSERT_EQ(reader.Next(second, record), Assembly::kFrame);
  EXPECT_EQ(Bytes(record.frame, record.frame + record.count), kEvent);
}

// Out of step, at most 50 bytes are scanned per call, and the body of a frame
// is read in at most 5 reads: a frame whose bytes trickle in too slowly is
// dropped, never decoded short.
TEST(SerialStreamReaderState, ScanAndBodyReadsAreBounded) {
  StreamFrameReader reader;
  driver::FrameRecord record{};
  ScriptedSource bad({WithBadSum(kVersionAck)});
  ASSERT_EQ(reader.Next(bad, record), Assembly::kDropped);
  // The bytes it gave back hold no frame start.
  ASSERT_EQ(reader.Next(bad, record), Assembly::kNothing);
  ASSERT_FALSE(reader.InStep());
  const std::uint64_t skipped = reader.SkippedBytes();
  ScriptedSource noise({Bytes(120, 0x01)});
  EXPECT_EQ(reader.Next(noise, record), Assembly::kNothing);
  EXPECT_EQ(noise.reads_made, 50);
  EXPECT_EQ(reader.SkippedBytes() - skipped, 50u);

  StreamFrameReader slow;
  std::deque<Bytes> trickle{Bytes(kEvent.begin(), kEvent.begin() + 3)};
  for (std::size_t i = 3; i < kEvent.size(); ++i) trickle.push_back({kEvent[i]});
  ScriptedSource source(trickle);
  EXPECT_EQ(slow.Next(source, record), Assembly::kDropped);
  EXPECT_EQ(record.count, 0);
}

struct TurnCase {
  const char* name;
  std::deque<Bytes> reads;
  TurnFrame expected;
  std::size_t leftUnread;  // bytes of the script the turn must not read
};

std::vector<TurnCase> TurnCases() {
  Bytes long2049(2052, 0x00);  // header announcing 2049 remaining bytes
  long2049[0] = 0x80;
  long2049[1] = 0x02;
  long2049[2] = 0x08;
  return {
      {"Good", {kEvent}, TurnFrame::kGood, 0},
      {"NoHeader", {{0x80, 0x04}}, TurnFrame::kNoHeader, 0},
      {"BadSum", {WithBadSum(kEvent)}, TurnFrame::kBad, 0},
      {"CutShort", {Bytes(kEvent.begin(), kEvent.end() - 1)}, TurnFrame::kBad, 0},
      {"BadType", {Join({{0x55, 0x04, 0x00}, Bytes(25, 0xEE)})}, TurnFrame::kRefused, 0},
      {"Remaining2049", {long2049}, TurnFrame::kRefused, 0},
      {"Length2", {{0x80, 0x02, 0x00, 0x7E}}, TurnFrame::kRefused, 0},
      // The body comes in at most 3 reads: a frame in four pieces is refused.
      {"BodyInFourPieces",
       {Bytes(kEvent.begin(), kEvent.begin() + 3),
        {kEvent[3]},
        {kEvent[4]},
        {kEvent[5]},
        Bytes(kEvent.begin() + 6, kEvent.end())},
       TurnFrame::kBad,
       kEvent.size() - 6},
  };
}

class SerialTurnRead : public ::testing::TestWithParam<TurnCase> {};

TEST_P(SerialTurnRead, ReadsOneFrameOfAReceiveTurn) {
  const TurnCase& c = GetParam();
  ScriptedSource source(c.reads);
  driver::FrameRecord record{};
  EXPECT_EQ(ReadTurnFrame(source, record), c.expected);
  std::uint8_t rest[4096];
  EXPECT_EQ(source.Read(rest, sizeof rest), c.leftUnread) << "a refused frame is drained";
  if (c.expected == TurnFrame::kGood) {
    EXPECT_EQ(Bytes(record.frame, record.frame + record.count), kEvent);
  }
}

INSTANTIATE_TEST_SUITE_P(Turns, SerialTurnRead, ::testing::ValuesIn(TurnCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qbx::serial
