// The simulated adapter's answers as the driver sees them: acknowledgement
// rules, query answers, mailbox pools, timer, resets and scripted faults.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "qbx/platform/byte_order.h"
#include "qbx/platform/clock.h"
#include "qbx/sim/adapter_engine.h"
#include "sim_test_support.h"

namespace qbx::sim {
namespace {

namespace plat = qbx::plat;
using testing::Bytes;
using testing::Harness;
using testing::Hex;
using testing::Show;
using testing::TextBytes;
using Frames = std::vector<std::string>;

// Text that an engine built from a default config reports for command 0x20. Objects of one file
// are initialised in the order they are defined, so this has to stay above kVersionAnswer and
// kRefusals, which copy it.
const std::string kVersion = AdapterConfig{}.versionText;

// Expected text of an acknowledgement frame. The data byte d0 carries the outcome: 0 for plain
// acceptance, a refusal reason, or the mailbox number a load was given, so Ack(0x43, 1) is a load
// that got number 1.
std::string Ack(std::uint8_t code, std::uint8_t d0 = 0) {
  return Show(kTypeAck, code, {d0});
}
// Expected text of an answer. Answers travel under the command type, not the acknowledgement type,
// which is how the tests tell the two replies to one command apart.
std::string Answer(std::uint8_t code, const std::vector<std::uint8_t>& data) {
  return Show(kTypeCommand, code, data);
}
// Lays a 32-bit value out with its lowest byte first, as the timer commands carry it: 10000 is
// 0x2710 and becomes 10 27 00 00.
std::vector<std::uint8_t> Le32(std::uint32_t v) {
  std::vector<std::uint8_t> bytes;
  plat::PutLe32(bytes, v);
  return bytes;
}
const std::string kVersionAnswer = Answer(0x20, TextBytes(kVersion));

// A harness on a manual clock: time moves only when the test says so.
struct Clocked {
  // The initialiser list names h alone, but members are built in the order they are declared, so
  // the manual clock is already in force when the engine inside h is created.
  explicit Clocked(Framing framing, AdapterConfig config = {}) : h(framing, std::move(config)) {}
  void Advance(plat::Millis ms) { clock.Advance(ms); }
  // The start value does not show in the tests: the adapter's timer counts from power-up, so after
  // Advance(250) it reads 250 and not 1250.
  plat::ManualClock clock{1000};
  plat::ScopedClock scoped{clock};
  Harness h;  // last: stopped before the clock goes
};

// --- acknowledgement rules ---

struct AckRule {
  const char* name;
  // 0x80 marks a command that asks for an acknowledgement, 0xC0 one that asks for none.
  std::uint8_t type;
  std::uint8_t code;
  std::vector<std::uint8_t> data;
  // False means that no acknowledgement frame is expected, not that a refusal is.
  bool acknowledged;
};

class SimEngineAckRule : public ::testing::TestWithParam<std::tuple<AckRule, Framing>> {};

// Some of these commands also have an answer, so the test keeps just the frames that begin with C0
// and compares that list whole. A second acknowledgement, or one whose data byte is not 0, fails
// the case too.
TEST_P(SimEngineAckRule, AcknowledgesExactlyTheCommandsThatWaitForIt) {
  const auto& [rule, framing] = GetParam();
  Harness h(framing);
  h.Command(rule.code, rule.data, rule.type);
  Frames acks;
  for (const auto& f : h.Take()) {
    if (f.rfind("C0 ", 0) == 0) acks.push_back(f);
  }
  EXPECT_EQ(acks, rule.acknowledged ? Frames{Ack(rule.code)} : Frames{});
}

// Silence has several causes here: the type byte 0xC0, a code that leaves or restarts the protocol
// (0x31, 0x61), or the data. The rows "03 41 58 ..." and "03 80 58 ..." differ just in their
// second byte, and that alone turns the acknowledgement off; FF there does the same. An unknown
// code and the unloading of a number that was not loaded are still acknowledged with 0.
const AckRule kAckRules[] = {
    {"CheckDataLink", 0x80, 0x20, {}, true},
    {"InitDataLink", 0x80, 0x01, Bytes("03 41 58 03 00 00"), true},
    {"InitDataLinkSendOnly", 0x80, 0x01, Bytes("03 80 58 03 00 00"), false},
    {"InitDataLinkSendOnlyFF", 0x80, 0x01, Bytes("0B FF 00 00 00 00"), false},
    {"GoToLoader", 0x80, 0x31, {}, false},
    {"ResetMode1", 0x80, 0x61, {}, false},
    {"ResetMode0", 0xC0, 0x60, {}, false},
    {"AsyncReceiveUpdate", 0xC0, 0x48, Bytes("03 00 20 08 00"), false},
    {"AsyncTransmitUpdate", 0xC0, 0x49, Bytes("03 00 41 01 02 03"), false},
    {"ReceiveUpdate", 0x80, 0x48, Bytes("03 00 20 08 00"), true},
    {"TransmitUpdate", 0x80, 0x49, Bytes("03 00 41 01 02 03"), true},
    {"SoftResetMode4", 0x80, 0x64, {}, true},
    {"SoftResetMode5", 0x80, 0x65, {}, true},
    {"StoreDataLink", 0x80, 0x70, {0x03}, true},
    {"RestoreDataLink", 0x80, 0x71, {0x03}, true},
    {"DisableDataLink", 0x80, 0x72, {0x03}, true},
    {"ConfigureTransportProtocol", 0x80, 0x40,
     Bytes("03 64 00 00 00 00 00 06 00 E8 03 7D 00 00 00 32 00 32 00 20 20"), true},
    {"ConfigureProtocol", 0x80, 0x80, Bytes("08 01 02 03 00 04 00 05 06 00"), true},
    {"FInit", 0x80, 0x41, Bytes("01 02 AA BB"), true},
    {"InitDisplay", 0x80, 0xA1, {}, true},
    {"WriteDisplay", 0x80, 0xA2, Bytes("00 00 00 00"), true},
    {"LoadTimer", 0x80, 0x12, Bytes("10 27 00 00"), true},
    {"SuspendTimerInterrupt", 0x80, 0x14, {}, true},
    {"PauseTimer", 0x80, 0x16, {}, true},
    {"ResumeTimer", 0x80, 0x17, {}, true},
    {"ReceiveMailBoxQuery", 0x80, 0x04, Bytes("02 00 25"), true},
    {"UnloadReceive", 0x80, 0x06, Bytes("03 00"), true},
    {"UnloadTransmit", 0x80, 0x07, Bytes("03 00"), true},
    {"SetBaudRate", 0x80, 0x21, {0x01}, true},
    {"UnknownCode", 0x80, 0x5A, {}, true},
};

// Combine runs each row once per framing. GoogleTest needs test names that are unique and made of
// letters, digits or underscores, so the row's name gets the framing as a suffix, as in
// CheckDataLinkUsb, and new rows need a plain name of their own.
INSTANTIATE_TEST_SUITE_P(Table, SimEngineAckRule,
                         ::testing::Combine(::testing::ValuesIn(kAckRules),
                                            ::testing::Values(Framing::kUsb, Framing::kSerial)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Framing::kUsb ? "Usb" : "Serial");
                         });

// --- refusals ---

struct Refusal {
  const char* name;
  std::uint8_t code;
  std::vector<std::uint8_t> data;
  std::uint8_t reason;
  // The engine takes its buffer size from this text, so rows that probe the end of the buffer
  // replace it. This field and the next come last with defaults so that the other rows can leave
  // them out.
  std::string version = kVersion;
  bool refuseSerialNumber = false;
};

class SimEngineRefusal : public ::testing::TestWithParam<std::tuple<Refusal, Framing>> {};

// The whole reply is compared, so a refusal must be a single acknowledgement frame with the reason
// in its data byte, with no plain acknowledgement before it and no answer after it.
TEST_P(SimEngineRefusal, AnswersOnlyANakWithItsReason) {
  const auto& [r, framing] = GetParam();
  AdapterConfig config;
  config.versionText = r.version;
  config.refuseSerialNumber = r.refuseSerialNumber;
  Harness h(framing, config);
  h.Command(r.code, r.data);
  EXPECT_EQ(h.Take(), Frames{Ack(r.code, r.reason)});
}

// BUF8192 gives a buffer of 8192 (0x2000) bytes, whose valid offsets run from 0 to 0x1FFF.
const std::string kSmallBuffer = "Varnholt,,5.0.0,3.02.04,BUF8192";

// Buffer commands start with a two-byte offset and a two-byte length, low byte first. FE 1F 03 00
// writes 3 bytes at 8190 and would end at 8193, one past the end; 00 20 01 00 reads one byte at
// 8192, the first offset outside. The malformed write announces 4 bytes and brings one. 60001 is
// one millisecond over the minute, and 0x10 is 16, one above the highest mailbox number, 15.
const Refusal kRefusals[] = {
    {"SerialNumberRefused", 0x35, {}, kNakSerialRefused, kVersion, true},
    {"InitUnknownLinkType", 0x01, Bytes("63 41 58 00 00 00"), kNakUnknownLinkType},
    {"ReadDataLinkUnknownType", 0x73, {0x05}, kNakUnknownLinkType},
    {"TimerPeriodZero", 0x13, Bytes("00 00 00 00"), kNakOutOfRange},
    {"TimerPeriodAboveAMinute", 0x13, Le32(60001), kNakOutOfRange},
    {"BufferWritePastTheEnd", 0x0A, Bytes("FE 1F 03 00 AA BB CC"), kNakOutOfRange, kSmallBuffer},
    {"BufferWriteWithMissingBytes", 0x0A, Bytes("00 00 04 00 AA"), kNakMalformed},
    {"BufferReadAtTheEnd", 0x0B, Bytes("00 20 01 00"), kNakOutOfRange, kSmallBuffer},
    {"LoadForLinkTypeWithoutMailboxes", 0x42, Bytes("30 F8"), kNakUnknownLinkType},
    {"UnloadNumber16", 0x07, Bytes("03 10"), kNakOutOfRange},
};

INSTANTIATE_TEST_SUITE_P(Table, SimEngineRefusal,
                         ::testing::Combine(::testing::ValuesIn(kRefusals),
                                            ::testing::Values(Framing::kUsb, Framing::kSerial)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Framing::kUsb ? "Usb" : "Serial");
                         });

// --- query answers ---

struct Query {
  const char* name;
  std::uint8_t code;
  std::vector<std::uint8_t> data;
  // Data bytes alone; Answer adds the type and the code when the test compares.
  std::vector<std::uint8_t> answer;
};

class SimEngineQuery : public ::testing::TestWithParam<std::tuple<Query, Framing>> {};

TEST_P(SimEngineQuery, AcknowledgesFirstThenAnswers) {
  const auto& [q, framing] = GetParam();
  Harness h(framing);
  h.Command(q.code, q.data);
  // The comparison is ordered, so an answer ahead of its acknowledgement fails. The extra
  // parentheses around Frames{...} are needed because the macro would otherwise split its
  // arguments at the comma between the braces.
  EXPECT_EQ(h.Take(), (Frames{Ack(q.code), Answer(q.code, q.answer)}));
}

// The same defaults a Harness uses when it gets no config, so expected answers follow a changed
// default by themselves. It has to be defined before kQueries, which reads it during
// initialisation.
const AdapterConfig kDefaults;

// The status answer is the link type, the number of status bytes, then those bytes: 02 01 00 is
// link 2 with one status byte, 0. The buffer read returns its offset 16 and length 3 ahead of the
// data, and the three zeros show that a buffer nobody wrote to reads as zero.
const Query kQueries[] = {
    {"VersionTextWithItsNul", 0x20, {}, TextBytes(kVersion)},
    {"FirmwareChecksum", 0x32, {}, Le32(kDefaults.firmwareChecksum)},
    {"VoltageEchoesTheSelector", 0x33, {0x07}, {0x07, kDefaults.voltage[0], kDefaults.voltage[1]}},
    {"SerialNumber", 0x35, {}, {kDefaults.serialNumber.begin(), kDefaults.serialNumber.end()}},
    {"WirelessText", 0x36, {}, TextBytes(kDefaults.wirelessText)},
    {"StatusOfALinkNeverInitialised", 0x73, {0x02}, Bytes("02 01 00")},
    {"BufferReadEchoesTheOffset", 0x0B, Bytes("10 00 03 00"), Bytes("10 00 03 00 00 00 00")},
};

INSTANTIATE_TEST_SUITE_P(Table, SimEngineQuery,
                         ::testing::Combine(::testing::ValuesIn(kQueries),
                                            ::testing::Values(Framing::kUsb, Framing::kSerial)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Framing::kUsb ? "Usb" : "Serial");
                         });

// --- behaviour in both framings ---

class SimEngine : public ::testing::TestWithParam<Framing> {};

// The status byte of link 3 goes from 1 after initialisation (0x01) to 2 after disabling (0x72); a
// link that was not initialised reports 0.
TEST_P(SimEngine, DataLinkStatusFollowsInitialisationAndConfiguration) {
  Harness h(GetParam());
  h.Command(0x01, Bytes("03 41 58 03 00 00"));
  h.Command(0x73, {0x03});
  EXPECT_EQ(h.Take(), (Frames{Ack(0x01), Ack(0x73), Answer(0x73, Bytes("03 01 01"))}));
  h.Command(0x72, {0x03});
  h.Command(0x73, {0x03});
  EXPECT_EQ(h.Take(), (Frames{Ack(0x72), Ack(0x73), Answer(0x73, Bytes("03 01 02"))}));

  // A status set in the config replaces the one the engine keeps, while the engine is running.
  // With two bytes set, the count in the answer becomes 2, giving 03 02 05 06.
  h.Engine().UpdateConfig([](AdapterConfig& c) { c.dataLinkStatus = {0x05, 0x06}; });
  h.Command(0x73, {0x03});
  EXPECT_EQ(h.Take(), (Frames{Ack(0x73), Answer(0x73, Bytes("03 02 05 06"))}));
}

TEST_P(SimEngine, BufferKeepsWhatWasWrittenWithinTheAnnouncedSize) {
  AdapterConfig config;
  config.versionText = kSmallBuffer;
  Harness h(GetParam(), config);
  const std::string native = "Native:10.01,1210:5.55";
  // Offset 0, then the length. The text has 22 characters, so its length fits the low byte and the
  // high byte can stay 0; a text of 256 characters or more would need both.
  std::vector<std::uint8_t> write = {0x00, 0x00, static_cast<std::uint8_t>(native.size()), 0x00};
  // False leaves off the closing NUL, so the bytes sent match the length given above.
  const auto text = TextBytes(native, false);
  write.insert(write.end(), text.begin(), text.end());
  h.Command(0x0A, write);
  // Offset 7 is just behind "Native:", so five bytes from there are "10.01", or 31 30 2E 30 31.
  h.Command(0x0B, Bytes("07 00 05 00"));
  EXPECT_EQ(h.Take(),
            (Frames{Ack(0x0A), Ack(0x0B), Answer(0x0B, Bytes("07 00 05 00 31 30 2E 30 31"))}));

  // The last two bytes of an 8192-byte buffer are still inside.
  h.Command(0x0A, Bytes("FE 1F 02 00 AA BB"));
  h.Command(0x0B, Bytes("FE 1F 02 00"));
  EXPECT_EQ(h.Take(), (Frames{Ack(0x0A), Ack(0x0B), Answer(0x0B, Bytes("FE 1F 02 00 AA BB"))}));
  // A write that ends exactly at the limit must not make the buffer grow.
  EXPECT_EQ(h.Engine().Buffer().size(), 8192u);
}

TEST_P(SimEngine, BufferReadsThatCannotTravelInOneFrameAreRefused) {
  // 2042 bytes is the most one serial frame carries (length field 2049);
  // a USB frame carries up to 4087.
  Harness h(GetParam());
  const bool serial = GetParam() == Framing::kSerial;
  h.Command(0x0B, Bytes("00 00 FA 07"));  // 2042
  h.Command(0x0B, Bytes("00 00 FB 07"));  // 2043
  const Frames got = h.Take();
  // A read that is carried out gives two frames, a refused one gives a single frame. USB therefore
  // yields 2 + 2 and serial 2 + 1, and in both cases index 2 is the first reply to the second
  // read. The assertion keeps the indexing below within bounds.
  ASSERT_EQ(got.size(), serial ? 3u : 4u);
  EXPECT_EQ(got[0], Ack(0x0B));
  EXPECT_EQ(got[2], serial ? Ack(0x0B, kNakOutOfRange) : Ack(0x0B));
}

TEST_P(SimEngine, NeverAcknowledgesAFrameThatAsksForNone) {
  // Also for codes that have an answer: the answer goes out, the ACK does not.
  Harness h(GetParam());
  h.Command(0x20, {}, kTypeAck);
  // An update has no answer of its own, so without an acknowledgement it leaves no trace, and the
  // version text is the one frame to come.
  h.Command(0x49, Bytes("03 00 41 01 02 03"), kTypeAck);
  EXPECT_EQ(h.Take(), Frames{kVersionAnswer});
}

TEST_P(SimEngine, CountsAndAnswersEveryResend) {
  // A resend is a new command to the adapter: a second load takes a second number.
  Harness h(GetParam());
  h.Command(0x43, Bytes("03 00 00 00 00 10 15"));
  h.Command(0x43, Bytes("03 00 00 00 00 10 15"));
  EXPECT_EQ(h.Take(), (Frames{Ack(0x43, 0), Ack(0x43, 1)}));
  // Both sends count as commands, and the second also as a duplicate because it equals the first.
  // Being a duplicate changes nothing in the reply: it still takes mailbox 1.
  EXPECT_EQ(h.Engine().Count(0x43), 2);
  EXPECT_EQ(h.Engine().Duplicates(), 1);
}

TEST_P(SimEngine, BrokenPcFramesAreDroppedAndCounted) {
  Harness h(GetParam());
  // Serial: a wrong checksum. USB: a length field that claims more bytes.
  const auto broken =
      GetParam() == Framing::kSerial ? Bytes("80 02 00 20 5F") : Bytes("80 05 00 20 00");
  // The USB bytes claim a length of 5 while two bytes follow the length field. Code 0x20 can be
  // read in both broken frames, yet it must not be counted as a command; the good command sent
  // afterwards shows that nothing of the broken one lingers.
  h.Engine().FromPc(broken);
  EXPECT_EQ(h.Take(), Frames{});
  EXPECT_EQ(h.Engine().BadFrames(), 1);
  EXPECT_EQ(h.Engine().Count(0x20), 0);
  h.Command(0x20);
  EXPECT_EQ(h.Take(), (Frames{Ack(0x20), kVersionAnswer}));
}

TEST_P(SimEngine, GoToLoaderLeavesTheFrameProtocolUntilAReset) {
  Clocked c(GetParam());
  c.h.Command(0x31);
  c.h.Command(0x20);
  EXPECT_EQ(c.h.Take(), Frames{});
  EXPECT_TRUE(c.h.Engine().InLoader());

  c.h.Engine().Reset();
  // After a reset the engine drops commands until resetSilence has passed, so the clock has to
  // move before the next command or it would get no reply.
  c.Advance(c.h.Engine().Config().resetSilence);
  c.h.Command(0x20);
  EXPECT_EQ(c.h.Take(), (Frames{Ack(0x20), kVersionAnswer}));
}

TEST_P(SimEngine, InjectedFramesTravelInTheEngineFramingOnItsThread) {
  std::atomic<int> calls{0};
  std::thread::id sinkThread;
  std::vector<std::vector<std::uint8_t>> wires;
  std::mutex m;
  // The sink runs on the engine's thread, so the mutex guards what it shares with the test. Those
  // variables are declared before the engine, so they outlive it when the locals are destroyed in
  // reverse order.
  AdapterEngine engine(GetParam(), [&](std::vector<std::uint8_t> wire) {
    std::lock_guard lk(m);
    sinkThread = std::this_thread::get_id();
    wires.push_back(std::move(wire));
    ++calls;
  });
  engine.Start();
  engine.Emit(kTypeCommand, 0x24, {0x05});
  engine.EmitRaw(Bytes("80 40 00 04 03"));  // a lying length goes out as given
  ASSERT_TRUE(engine.AwaitIdle());
  // Taken after the wait: holding the mutex during AwaitIdle would block the sink, and the engine
  // could not finish.
  std::lock_guard lk(m);
  ASSERT_EQ(wires.size(), 2u);
  EXPECT_EQ(wires[0],
            EncodeAdapterFrame(GetParam(), kTypeCommand, 0x24, std::vector<std::uint8_t>{0x05}));
  EXPECT_EQ(Hex(wires[1]), "80 40 00 04 03");
  EXPECT_NE(sinkThread, std::this_thread::get_id());
}

TEST_P(SimEngine, SinkMaySendTheNextCommandFromWithin) {
  // The driver's callbacks run on the engine's thread and may issue commands.
  const Framing framing = GetParam();
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> seen;
  // The sink is created before the engine it has to call, so it reaches it through this pointer,
  // which must be set before Start lets frames flow.
  AdapterEngine* self = nullptr;
  AdapterEngine engine(framing, [&](std::vector<std::uint8_t> wire) {
    const auto frame = DecodeAdapterFrame(framing, wire);
    // The acknowledgement of 0x20 carries the same code, so the type is checked as well; otherwise
    // the follow-up command would be sent twice.
    if (frame && frame->type == kTypeCommand && frame->code == 0x20) {
      self->FromPc(EncodePcFrame(framing, kTypeCommand, 0x15, {}));
    }
    std::lock_guard lk(m);
    seen.push_back(frame ? Show(*frame) : "??");
    cv.notify_all();
  });
  self = &engine;
  engine.Start();
  engine.FromPc(EncodePcFrame(framing, kTypeCommand, 0x20, {}));
  // Declared after the engine, this lock is released first when the test ends, so a sink still
  // waiting for the mutex can finish while the engine is destroyed.
  std::unique_lock lk(m);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return seen.size() >= 4; }));
  EXPECT_EQ(seen[2], Ack(0x15));
  // Entries 0 and 1 are the two replies to 0x20, so the command sent from within is served after
  // them. The timer runs on real time here, so just type and code are compared.
  EXPECT_EQ(seen[3].substr(0, 5), "80 15");
}

TEST_P(SimEngine, SinkMayStopTheEngineAndItStartsAgainLater) {
  // A close on the engine's thread (a callback that closes the link) must
  // neither join itself nor send anything more.
  const Framing framing = GetParam();
  std::mutex m;
  std::vector<std::string> seen;
  AdapterEngine* self = nullptr;
  AdapterEngine engine(framing, [&](std::vector<std::uint8_t> wire) {
    const auto frame = DecodeAdapterFrame(framing, wire);
    {
      // The inner block releases the mutex before the sink calls Stop, so the engine is not
      // stopped with the lock held.
      std::lock_guard lk(m);
      seen.push_back(frame ? Show(*frame) : "??");
    }
    // The type is left unchecked on purpose of the sequence: the first frame with code 0x20 is the
    // acknowledgement, so the stop falls between it and the version answer, which must then not go
    // out.
    if (frame && frame->code == 0x20) self->Stop();
  });
  self = &engine;
  engine.Start();
  engine.FromPc(EncodePcFrame(framing, kTypeCommand, 0x20, {}));
  ASSERT_TRUE(engine.AwaitIdle());
  engine.Start();
  engine.FromPc(EncodePcFrame(framing, kTypeCommand, 0x32, {}));
  ASSERT_TRUE(engine.AwaitIdle());
  std::lock_guard lk(m);
  // One frame from before the stop, then the acknowledgement and the answer to 0x32. A version
  // answer left over from the first run would make four.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], Ack(0x20));
  EXPECT_EQ(seen[1], Ack(0x32));
}

INSTANTIATE_TEST_SUITE_P(Framings, SimEngine, ::testing::Values(Framing::kUsb, Framing::kSerial),
                         testing::FramingName);

// --- mailbox pools ---

struct PoolCase {
  const char* name;
  std::uint8_t firstType;
  bool firstTransmit;
  std::uint8_t secondType;
  bool secondTransmit;
  // True when the second type and direction draw on the same sixteen numbers as the first.
  bool shared;
};

class SimEngineMailboxPool : public ::testing::TestWithParam<PoolCase> {};

// Loads of the first type take the numbers 0 to 15, and the seventeenth is refused. What the
// second type gets then tells the pools apart: the same refusal if it shares the pool, number 0 if
// it has one of its own.
TEST_P(SimEngineMailboxPool, SixteenNumbersPerPoolThenNoMailbox) {
  const PoolCase& p = GetParam();
  Harness h(Framing::kUsb);
  // 0x42 loads a receive mailbox and 0x43 a transmit one; 0x06 and 0x07 unload them in the same
  // order.
  const auto load = [&](std::uint8_t type, bool transmit) {
    h.Command(transmit ? 0x43 : 0x42, {type, 0x10, 0x00});
  };
  const std::uint8_t firstCode = p.firstTransmit ? 0x43 : 0x42;
  const std::uint8_t secondCode = p.secondTransmit ? 0x43 : 0x42;

  Frames expected;
  for (std::uint8_t n = 0; n < 16; ++n) {
    load(p.firstType, p.firstTransmit);
    expected.push_back(Ack(firstCode, n));
  }
  load(p.firstType, p.firstTransmit);
  expected.push_back(Ack(firstCode, kNakNoMailbox));
  load(p.secondType, p.secondTransmit);
  expected.push_back(p.shared ? Ack(secondCode, kNakNoMailbox) : Ack(secondCode, 0));
  EXPECT_EQ(h.Take(), expected);

  // Unloading one number of the first type frees it for the pool.
  h.Command(p.firstTransmit ? 0x07 : 0x06, {p.firstType, 5});
  // In a shared pool the number just freed, 5, is the one left to give. In a pool of its own the
  // second type already holds 0 and gets 1.
  load(p.secondType, p.secondTransmit);
  EXPECT_EQ(h.Take(),
            (Frames{Ack(p.firstTransmit ? 0x07 : 0x06), Ack(secondCode, p.shared ? 5 : 1)}));
  // In a shared pool the load by the second type fills the gap, so the count for the first type is
  // back at 16; with separate pools it stays at 15.
  EXPECT_EQ(h.Engine().MailboxesInUse(p.firstType, p.firstTransmit), p.shared ? 16 : 15);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimEngineMailboxPool,
    ::testing::Values(PoolCase{"J1708TypesShareOnePool", 1, true, 11, true, true},
                      PoolCase{"Types12And13ShareOnePool", 12, false, 13, false, true},
                      PoolCase{"CanChannelsHaveTheirOwn", 3, true, 7, true, false},
                      PoolCase{"ExtCanChannelsHaveTheirOwn", 8, false, 16, false, false},
                      PoolCase{"CanAndExtCanOfAChannelAreApart", 3, false, 8, false, false},
                      PoolCase{"DirectionsAreApart", 3, false, 3, true, false},
                      PoolCase{"J1850HasItsOwn", 2, true, 1, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- timer ---

std::uint32_t TimerValue(Harness& h) {
  // Reads the timer through command 0x15. The caller must have taken earlier replies first, since
  // exactly two frames are expected here. GoogleTest's ASSERT macros need a void function, so a
  // wrong reply is reported with EXPECT and 0 is returned before anything is indexed out of range.
  h.Command(0x15);
  const Frames got = h.Take();
  EXPECT_EQ(got.size(), 2u);
  if (got.size() != 2) return 0;
  EXPECT_EQ(got[0], Ack(0x15));
  const auto bytes = Bytes(got[1]);
  EXPECT_EQ(bytes.size(), 6u);
  if (bytes.size() != 6) return 0;
  // The six bytes are type, code and the four-byte value, low byte first, hence the offset of 2.
  return plat::Le32(bytes.data() + 2);
}

TEST(SimEngineTimer, CountsMillisecondsFromPowerUpAsLoadedPausedAndResumed) {
  Clocked c(Framing::kSerial);
  // Also takes the acknowledgement out of the queue, so that the next TimerValue finds just its
  // own two frames.
  const auto command = [&](std::uint8_t code, std::vector<std::uint8_t> data = {}) {
    c.h.Command(code, data);
    EXPECT_EQ(c.h.Take(), Frames{Ack(code)});
  };
  c.Advance(250);
  EXPECT_EQ(TimerValue(c.h), 250u);
  command(0x12, Le32(10000));
  c.Advance(40);
  EXPECT_EQ(TimerValue(c.h), 10040u);
  command(0x16);
  c.Advance(100);
  // The 100 ms spent paused are not counted, now or after resuming: 10040 plus the 5 ms that
  // follow gives 10045.
  EXPECT_EQ(TimerValue(c.h), 10040u);
  command(0x17);
  c.Advance(5);
  EXPECT_EQ(TimerValue(c.h), 10045u);
}

TEST(SimEngineTimer, NeverRunsBackwardsOnItsOwn) {
  Clocked c(Framing::kUsb);
  std::uint32_t last = 0;
  for (int i = 0; i < 20; ++i) {
    // Steps of 0, 1 and 2 ms in turn. With a step of 0 the value may stay the same, which is why
    // the check allows equality.
    c.Advance(i % 3);
    const std::uint32_t now = TimerValue(c.h);
    EXPECT_GE(now, last);
    last = now;
  }
}

TEST(SimEngineTimer, TicksEveryPeriodUntilSuspended) {
  Clocked c(Framing::kUsb);
  c.h.Command(0x13, Le32(100));
  EXPECT_EQ(c.h.Take(), Frames{Ack(0x13)});
  c.Advance(99);
  // One millisecond short of the period there is no tick; the next millisecond brings it. A tick
  // carries the timer's value at that moment, 100 and then 200.
  EXPECT_EQ(c.h.Take(), Frames{});
  c.Advance(1);
  EXPECT_EQ(c.h.Take(), Frames{Answer(0x13, Le32(100))});
  c.Advance(100);
  EXPECT_EQ(c.h.Take(), Frames{Answer(0x13, Le32(200))});

  c.h.Command(0x14);
  EXPECT_EQ(c.h.Take(), Frames{Ack(0x14)});
  c.Advance(500);
  EXPECT_EQ(c.h.Take(), Frames{});

  // A new period replaces the old schedule.
  c.h.Command(0x13, Le32(50));
  EXPECT_EQ(c.h.Take(), Frames{Ack(0x13)});
  c.Advance(50);
  // Suspending stops the ticks but not the timer: 200 + 500 + 50 = 750.
  EXPECT_EQ(c.h.Take(), Frames{Answer(0x13, Le32(750))});
}

// --- resets ---

struct ResetCase {
  const char* name;
  std::uint8_t type;
  std::uint8_t code;
  // True for a reset that is not acknowledged, empties the mailboxes, ends the ticks and leaves
  // the adapter deaf for a while; false for one that is acknowledged and keeps them.
  bool clears;
};

class SimEngineReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(SimEngineReset, HardResetsClearAndGoDeafSoftResetsKeepTheConfiguration) {
  const ResetCase& r = GetParam();
  Clocked c(Framing::kSerial);
  c.h.Command(0x42, Bytes("03 10"));
  c.h.Command(0x43, Bytes("03 10"));
  c.h.Command(0x13, Le32(100));
  // Drops the three acknowledgements, so that later checks see just what follows the reset.
  c.h.Take();
  c.Advance(30);

  c.h.Command(r.code, {}, r.type);
  c.h.Command(0x20);
  if (!r.clears) {
    EXPECT_EQ(c.h.Take(), (Frames{Ack(r.code), Ack(0x20), kVersionAnswer}));
    EXPECT_EQ(c.h.Engine().MailboxesInUse(3, true), 1);
    // 30 ms passed before the reset, so 70 more complete the first period of 100: the soft reset
    // neither cancelled nor restarted the schedule.
    c.Advance(70);
    EXPECT_EQ(c.h.Take(), Frames{Answer(0x13, Le32(100))});
    return;
  }
  EXPECT_EQ(c.h.Take(), Frames{});
  // The one dropped command is the 0x20 sent right behind the reset.
  EXPECT_EQ(c.h.Engine().DroppedWhileDeaf(), 1);
  EXPECT_EQ(c.h.Engine().MailboxesInUse(3, false), 0);
  EXPECT_EQ(c.h.Engine().MailboxesInUse(3, true), 0);

  c.Advance(c.h.Engine().Config().resetSilence);
  EXPECT_EQ(c.h.Take(), Frames{}) << "timer ticks end with the reset";
  // The timer restarted at the reset.
  EXPECT_EQ(TimerValue(c.h), static_cast<std::uint32_t>(c.h.Engine().Config().resetSilence));
  // One transmit mailbox was loaded before the reset, so getting number 0 again shows that it was
  // really freed.
  c.h.Command(0x43, Bytes("03 10"));
  EXPECT_EQ(c.h.Take(), Frames{Ack(0x43, 0)});
}

INSTANTIATE_TEST_SUITE_P(Table, SimEngineReset,
                         ::testing::Values(ResetCase{"Mode0", kTypeAck, 0x60, true},
                                           ResetCase{"Mode1", kTypeCommand, 0x61, true},
                                           ResetCase{"Mode4", kTypeCommand, 0x64, false},
                                           ResetCase{"Mode5", kTypeCommand, 0x65, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- scripted deviations ---

struct DeviationCase {
  const char* name;
  DeviationKind kind;
  // Its meaning depends on the kind: the reason of a refusal, the data byte of an acknowledgement,
  // or the code a foreign or stray acknowledgement carries.
  std::uint8_t value;
  Frames first;  // the reply to the deviated command; the next one is normal
};

class SimEngineDeviation : public ::testing::TestWithParam<std::tuple<DeviationCase, Framing>> {};

TEST_P(SimEngineDeviation, BendsTheReplyOfTheNextCommandOnly) {
  const auto& [d, framing] = GetParam();
  Harness h(framing);
  h.Engine().AddDeviation({.code = 0x20, .kind = d.kind, .value = d.value});
  h.Command(0x15);  // other codes are not touched
  h.Command(0x20);
  Frames got = h.Take();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], Ack(0x15));
  // Removes the acknowledgement and the answer to 0x15. That answer holds a timer value from the
  // real clock, so it is not compared; the size check above keeps the erase within range.
  got.erase(got.begin(), got.begin() + 2);
  EXPECT_EQ(got, d.first);
  h.Command(0x20);
  EXPECT_EQ(h.Take(), (Frames{Ack(0x20), kVersionAnswer}));
}

// A refusal with value 0 goes out with reason 0x80. The repeated and the stray acknowledgement
// follow the answer, whereas the foreign one comes ahead of the real acknowledgement.
const DeviationCase kDeviations[] = {
    {"Silent", DeviationKind::kSilent, 0, {}},
    {"NoAnswer", DeviationKind::kNoAnswer, 0, {Ack(0x20)}},
    {"Nak", DeviationKind::kNak, 0, {Ack(0x20, 0x80)}},
    {"NakWithReason", DeviationKind::kNak, 0x85, {Ack(0x20, 0x85)}},
    {"AckWithValue", DeviationKind::kAckWith, 0x10, {Ack(0x20, 0x10)}},
    {"AckWithoutData", DeviationKind::kAckNoData, 0, {"C0 20"}},
    {"ForeignAckFirst", DeviationKind::kForeignAck, 0x33, {Ack(0x33), Ack(0x20), kVersionAnswer}},
    {"DuplicateAck", DeviationKind::kDuplicateAck, 0, {Ack(0x20), kVersionAnswer, Ack(0x20)}},
    {"StrayAckAfter", DeviationKind::kStrayAck, 0x15, {Ack(0x20), kVersionAnswer, Ack(0x15)}},
    {"AnswerBeforeAck", DeviationKind::kAnswerBeforeAck, 0, {kVersionAnswer, Ack(0x20)}},
};

INSTANTIATE_TEST_SUITE_P(Table, SimEngineDeviation,
                         ::testing::Combine(::testing::ValuesIn(kDeviations),
                                            ::testing::Values(Framing::kUsb, Framing::kSerial)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Framing::kUsb ? "Usb" : "Serial");
                         });

// The first deviation covers two commands and the second, with no count given, one, so four sends
// of 0x20 give two refusals, silence and a normal reply. A count of -1 does not run out: 0x32
// stays silent until the script is cleared.
TEST(SimEngineDeviations, ApplyInScriptOrderForTheirCount) {
  Harness h(Framing::kUsb);
  h.Engine().AddDeviation({.code = 0x20, .kind = DeviationKind::kNak, .times = 2});
  h.Engine().AddDeviation({.code = 0x20, .kind = DeviationKind::kSilent});
  h.Engine().AddDeviation({.code = 0x32, .kind = DeviationKind::kSilent, .times = -1});
  for (int i = 0; i < 4; ++i) h.Command(0x20);
  for (int i = 0; i < 3; ++i) h.Command(0x32);
  EXPECT_EQ(h.Take(), (Frames{Ack(0x20, 0x80), Ack(0x20, 0x80), Ack(0x20), kVersionAnswer}));
  h.Engine().ClearDeviations();
  h.Command(0x32);
  EXPECT_EQ(h.Take().size(), 2u);
}

TEST(SimEngineDeviations, AckWithAValueTakesNoMailbox) {
  Harness h(Framing::kSerial);
  h.Engine().AddDeviation({.code = 0x43, .kind = DeviationKind::kAckWith, .value = 16});
  h.Command(0x43, Bytes("03 10"));
  h.Command(0x43, Bytes("03 10"));
  // The scripted 16 lies outside the valid numbers 0 to 15 and reserves nothing, so the real load
  // after it still gets number 0 and one mailbox is in use.
  EXPECT_EQ(h.Take(), (Frames{Ack(0x43, 16), Ack(0x43, 0)}));
  EXPECT_EQ(h.Engine().MailboxesInUse(3, true), 1);
}

TEST(SimEngineDeviations, RawReplyGoesOutAsGiven) {
  Harness h(Framing::kSerial);
  h.Engine().AddDeviation(
      {.code = 0x36, .kind = DeviationKind::kRawReply, .raw = Bytes("80 06 00 36 41 42 43")});
  h.Command(0x36);
  // The bytes on the wire are compared because the length field claims 6 while four bytes follow
  // it. The raw reply stands in for the whole reply, so no acknowledgement goes with it.
  const auto wires = h.TakeWire();
  ASSERT_EQ(wires.size(), 1u);
  EXPECT_EQ(Hex(wires[0]), "80 06 00 36 41 42 43");
}

// Each delay counts from its own command, and here they are sent at the same time. 0x20 holds back
// both replies for 1000 ms, 0x33 just its answer for 300, and 0x35 sends a foreign acknowledgement
// at once and its own replies after 200. The steps 199 + 1, + 100, + 699 and + 1 stop just before
// and exactly at 200 and 1000, and at 300 in between.
TEST(SimEngineDeviations, LateRepliesComeAfterTheirDelayWhileOthersGoOn) {
  Clocked c(Framing::kUsb);
  c.h.Engine().AddDeviation({.code = 0x20, .kind = DeviationKind::kLateAck, .delay = 1000});
  c.h.Engine().AddDeviation({.code = 0x33, .kind = DeviationKind::kLateAnswer, .delay = 300});
  c.h.Engine().AddDeviation(
      {.code = 0x35, .kind = DeviationKind::kForeignAck, .delay = 200, .value = 0x06});
  c.h.Command(0x20);
  c.h.Command(0x33, {0x01});
  c.h.Command(0x35);
  c.h.Command(0x32);  // answered at once although 0x20 is held back
  const auto& cfg = kDefaults;
  EXPECT_EQ(c.h.Take(),
            (Frames{Ack(0x33), Ack(0x06), Ack(0x32), Answer(0x32, Le32(cfg.firmwareChecksum))}));
  c.Advance(199);
  EXPECT_EQ(c.h.Take(), Frames{});
  c.Advance(1);
  EXPECT_EQ(c.h.Take(),
            (Frames{Ack(0x35), Answer(0x35, {cfg.serialNumber.begin(), cfg.serialNumber.end()})}));
  c.Advance(100);
  EXPECT_EQ(c.h.Take(), Frames{Answer(0x33, {0x01, cfg.voltage[0], cfg.voltage[1]})});
  c.Advance(699);
  EXPECT_EQ(c.h.Take(), Frames{});
  c.Advance(1);
  EXPECT_EQ(c.h.Take(), (Frames{Ack(0x20), kVersionAnswer}));
}

TEST(SimEngineLifecycle, StopDropsWhatIsScheduledAndSendsNothingMore) {
  Clocked c(Framing::kUsb);
  // Two things are pending at the stop: this frame, due after 100 ms, and the periodic tick of 50
  // ms.
  c.h.Engine().Emit(kTypeCommand, 0x24, {0x01}, 100);
  c.h.Command(0x13, Le32(50));
  EXPECT_EQ(c.h.Take(), Frames{Ack(0x13)});
  c.h.Engine().Stop();
  c.Advance(500);
  c.h.Command(0x20);
  EXPECT_EQ(c.h.Take(), Frames{}) << "a stopped engine answers nothing";

  // Started again, it has forgotten what was due while it was stopped.
  c.h.Engine().Start();
  // Long enough for the delayed frame and for two ticks, so silence here shows that the restart
  // revived neither of them.
  c.Advance(100);
  EXPECT_EQ(c.h.Take(), Frames{});
  c.h.Command(0x20);
  EXPECT_EQ(c.h.Take(), (Frames{Ack(0x20), kVersionAnswer}));
}

}  // namespace
}  // namespace qbx::sim
