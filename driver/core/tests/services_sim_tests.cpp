// Adapter services against the simulator: timer, buffer, checksum, voltage,
// serial number, wireless text, displays, the loader entry and raw frames, with
// their checks and failure results.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <string>

#include "qbx/driver/adapter_frame.h"
#include "qbx/driver/services.h"
#include "qbx/platform/clock.h"
#include "support/sim_link.h"

namespace qbx::driver {
namespace {

using testing::Bytes;
using testing::SimLink;
using namespace std::chrono_literals;

// The version text ends in BUF8192, and the bounds tested below follow from that size: offset 8192
// is already outside, and offset 8000 leaves room for 192 bytes.
sim::AdapterConfig SmallBuffer() {
  sim::AdapterConfig config;
  config.versionText = "Varnholt,,5.0.0,3.02.04,BUF8192";
  return config;
}

// One row of the refusal table. The call receives the open link's handle; rows that test a bad
// handle ignore it and pass their own.
struct RefusedCase {
  const char* what;
  std::function<DriverStatus(std::uint16_t)> call;
  DriverStatus expected;
};

TEST(ServicesSim, ChecksAnswerBeforeAnythingIsSent) {
  SimLink link(testing::kUsbSim, SmallBuffer());
  static std::uint8_t bytes[4200];
  // 60001 is one above 60000, the period that TimerCommandsAndTicks enables with success.
  const TimerRecord longPeriod{60001, nullptr};
  const DisplayInitRecord display2{2, nullptr, nullptr};
  std::string big(1400, 'x');
  const DisplayWriteRecord display2Write{2, {"", "", "", ""}};
  // With their NULs these texts take 3 * 1401 + 6 = 4209 bytes. Adding the 4 bytes that count
  // towards the limit gives 4213, and the total must stay below 4200.
  const DisplayWriteRecord oversized{0, {big.c_str(), big.c_str(), big.c_str(), "12345"}};
  const DisplayWriteRecord nullText{0, {"", nullptr, "", ""}};
  FrameRecord tiny{};
  tiny.count = 4;
  FrameRecord huge{};
  huge.count = 4201;
  // The 7s are markers: a call refused for its handle must leave the caller's outputs alone, which
  // the checks after the loop look at.
  std::uint32_t value = 7;
  std::uint8_t v1 = 7, v2 = 7;
  // A start at 8192 gives kBufferOffset, while a start inside the buffer with too long a run gives
  // kBufferRange: 8000 + 193 = 8193 is one byte too many. The last row breaks two rules at once,
  // handle 0 and period 60001, and expects kBadHandle, so the handle has to be checked first.
  const RefusedCase cases[] = {
      {"period 60001", [&](auto h) { return EnableTimerInterrupt(h, &longPeriod); },
       kBadTimerPeriod},
      {"no timer record", [&](auto h) { return EnableTimerInterrupt(h, nullptr); },
       kBadTimerPeriod},
      {"load 4151", [&](auto h) { return LoadQBXBuffer(h, bytes, 4151, 0); }, kBadLength},
      {"load without source", [&](auto h) { return LoadQBXBuffer(h, nullptr, 1, 0); }, kBadLength},
      {"load at the end", [&](auto h) { return LoadQBXBuffer(h, bytes, 1, 8192); }, kBufferOffset},
      {"load past the end", [&](auto h) { return LoadQBXBuffer(h, bytes, 200, 8000); },
       kBufferRange},
      {"read 4151", [&](auto h) { return ReadQBXBuffer(h, bytes, 4151, 0); }, kBadLength},
      {"read at the end", [&](auto h) { return ReadQBXBuffer(h, bytes, 1, 8192); }, kBufferOffset},
      {"read past the end", [&](auto h) { return ReadQBXBuffer(h, bytes, 193, 8000); },
       kBufferRange},
      {"display 2", [&](auto h) { return InitDisplay(h, &display2); }, kBadDisplay},
      {"write display 2", [&](auto h) { return WriteDisplay(h, &display2Write); }, kBadDisplay},
      {"texts past the frame", [&](auto h) { return WriteDisplay(h, &oversized); }, kBadLength},
      {"a missing text", [&](auto h) { return WriteDisplay(h, &nullText); }, kBadLength},
      {"raw frame of 4", [&](auto h) { return SendBuffer(h, &tiny); }, kBadLength},
      {"raw frame of 4201", [&](auto h) { return SendBuffer(h, &huge); }, kBadLength},
      {"no raw frame", [&](auto h) { return SendBuffer(h, nullptr); }, kBadLength},
      {"bad handle: timer", [&](auto) { return LoadTimer(0, 1); }, kBadHandle},
      {"bad handle: timer value", [&](auto) { return RequestTimerValue(9, &value); }, kBadHandle},
      {"bad handle: voltage", [&](auto) { return ReadVoltage(0, 1, &v1, &v2); }, kBadHandle},
      {"bad handle: serial", [&](auto) { return GetSerialNumber(0, bytes); }, kBadHandle},
      {"bad handle: loader", [&](auto) { return GoToLoader(0); }, kBadHandle},
      {"bad handle: raw", [&](auto) { return SendBuffer(0, &tiny); }, kBadHandle},
      {"bad handle before arguments", [&](auto) { return EnableTimerInterrupt(0, &longPeriod); },
       kBadHandle},
  };
  for (const RefusedCase& c : cases) EXPECT_EQ(c.call(link.handle), c.expected) << c.what;
  EXPECT_TRUE(link.Received().empty());
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(v1, 7);
}

// The callbacks capture nothing, so they need logs at namespace scope to write to. Each test
// clears its log before use, or entries left by an earlier run would satisfy Await.
testing::Log<std::uint32_t> gTicks;
testing::Log<std::pair<std::uint16_t, void*>> gKeys;

TEST(ServicesSim, TimerCommandsAndTicks) {
  gTicks.Clear();
  SimLink link;
  ASSERT_EQ(LoadTimer(link.handle, 10000), kSuccess);
  const TimerRecord timer{60000, [](std::uint32_t v) { gTicks.Add(v); }};
  ASSERT_EQ(EnableTimerInterrupt(link.handle, &timer), kSuccess);
  EXPECT_EQ(link.State().timerCallback.load(), +timer.callback);
  ASSERT_EQ(PauseTimer(link.handle), kSuccess);
  ASSERT_EQ(ResumeTimer(link.handle), kSuccess);
  std::uint32_t value = 0;
  ASSERT_EQ(RequestTimerValue(link.handle, &value), kSuccess);
  // The timer may have moved on since 10000 was loaded, so only a lower bound can be checked.
  EXPECT_GE(value, 10000u);
  // The tick carries its value in little-endian order: 40 42 0F 00 is 0x000F4240, which is
  // 1000000. It uses code 0x13, the same code that the enable command goes out with.
  link.Engine().Emit(0x80, 0x13, {0x40, 0x42, 0x0F, 0x00});
  ASSERT_TRUE(gTicks.Await(1));
  EXPECT_EQ(gTicks.Items()[0], 1000000u);
  ASSERT_EQ(SuspendTimerInterrupt(link.handle), kSuccess);
  EXPECT_EQ(link.State().timerCallback.load(), nullptr);
  // Values travel as four little-endian bytes: 10000 is 0x2710 and goes out as 10 27 00 00, and
  // 60000 is 0xEA60. Comparing the whole list also proves that each command was sent exactly once.
  EXPECT_EQ(link.DataOf(0x12), (std::vector<Bytes>{{0x10, 0x27, 0, 0}}));
  EXPECT_EQ(link.DataOf(0x13), (std::vector<Bytes>{{0x60, 0xEA, 0, 0}}));
  // The inner braces stand for one frame with empty data, not for an empty list, so a command that
  // was never sent fails here. The plus makes the code print as a number instead of a character.
  for (const std::uint8_t code : {0x14, 0x15, 0x16, 0x17}) {
    EXPECT_EQ(link.DataOf(code), (std::vector<Bytes>{{}})) << "code " << +code;
  }
}

TEST(ServicesSim, BufferLoadAndReadBack) {
  SimLink link(testing::kUsbSim, SmallBuffer());
  static std::uint8_t bytes[4150];
  // Neighbouring bytes differ by 7, and the pattern repeats only after 256 bytes, so a copy
  // shifted by a few bytes is noticed.
  for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(LoadQBXBuffer(link.handle, bytes, 4150, 0), kSuccess);
  const auto frames = link.Received();
  ASSERT_EQ(frames.size(), 1u);
  // The frame's data holds 4154 bytes, four more than the 4150 loaded, and the 4 bytes of type,
  // length and code bring the count to 4158.
  EXPECT_EQ(frames[0].data.size() + 4, 4158u) << "count = length + 8";
  const Bytes buffer = link.Engine().Buffer();
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4150), Bytes(bytes, bytes + 4150));

  std::uint8_t back[120];
  std::memset(back, 0xEE, sizeof back);
  ASSERT_EQ(ReadQBXBuffer(link.handle, back, 100, 50), kSuccess);
  EXPECT_EQ(Bytes(back, back + 100), Bytes(bytes + 50, bytes + 150));
  // One byte too many would have put bytes[150] here, which is 150 * 7 = 1050, or 26 after the cut
  // to eight bits, and not the 0xEE marker.
  EXPECT_EQ(back[100], 0xEE);
  // The request names the offset first and then the length, each as two little-endian bytes.
  EXPECT_EQ(link.DataOf(0x0B), (std::vector<Bytes>{{50, 0, 100, 0}}));
}

TEST(ServicesSim, QueriesAnswerTheAdaptersValues) {
  SimLink link(testing::kDsrDtrSim);
  std::uint32_t checksum = 0;
  ASSERT_EQ(ReadQBXChecksum(link.handle, &checksum), kSuccess);
  EXPECT_EQ(checksum, 0x5A3C0F12u);
  std::uint8_t v1 = 0, v2 = 0;
  ASSERT_EQ(ReadVoltage(link.handle, 2, &v1, &v2), kSuccess);
  EXPECT_EQ(v1, 0x30);
  EXPECT_EQ(v2, 0x0C);
  EXPECT_EQ(link.DataOf(0x33), (std::vector<Bytes>{{2}}));
  std::uint8_t serial[8];
  std::memset(serial, 0xEE, sizeof serial);
  ASSERT_EQ(GetSerialNumber(link.handle, serial), kSuccess);
  // Exactly six bytes are written; the last two keep their 0xEE marker, so a caller needs room for
  // six.
  EXPECT_EQ(Bytes(serial, serial + 8), (Bytes{0x51, 0x42, 0x58, 0x00, 0x12, 0x34, 0xEE, 0xEE}));
  // The text comes without its NUL: the caller's buffer keeps what follows.
  char text[16];
  std::memset(text, 'x', sizeof text);
  // The driver writes no terminator, so the test has to supply one for the string comparison: 4
  // letters and 11 fill characters end at index 15.
  text[15] = '\0';
  ASSERT_EQ(GetWirelessInfo(link.handle, text), kSuccess);
  EXPECT_STREQ(text, "nonexxxxxxxxxxx");
}

struct FailureCase {
  const char* what;
  sim::Deviation deviation;
  DriverStatus result;
};

// Queries with their answers missing: 1, and each export's outputs as it leaves
// them (0, or untouched).
TEST(ServicesSim, QueriesWithoutAnswers) {
  // The clock is installed before the link opens and, being declared first, is removed only after
  // the link is gone, so the link never sees the clock change.
  plat::ScaledClock clock(10);
  plat::ScopedClock scoped(clock);
  {
    SimLink link;
    // There is one deviation for each query below, mixing missing answers, silence and a NAK. The
    // plain NAK to 0x36 also ends in kNoAnswer, unlike the serial number's refusal, which has a
    // result of its own.
    link.Engine().AddDeviation({0x15, sim::DeviationKind::kNoAnswer, 1});
    link.Engine().AddDeviation({0x33, sim::DeviationKind::kSilent, 1});
    link.Engine().AddDeviation({0x35, sim::DeviationKind::kNoAnswer, 1});
    link.Engine().AddDeviation({0x36, sim::DeviationKind::kNak, 1});
    link.Engine().AddDeviation({0x32, sim::DeviationKind::kNoAnswer, 1});
    link.Engine().AddDeviation({0x0B, sim::DeviationKind::kNoAnswer, 1});
    std::uint32_t value = 7, checksum = 7;
    std::uint8_t v1 = 7, v2 = 7;
    std::uint8_t serial[6] = {7, 7, 7, 7, 7, 7};
    std::uint8_t bytes[4] = {7, 7, 7, 7};
    char text[4] = "abc";
    EXPECT_EQ(RequestTimerValue(link.handle, &value), kNoAnswer);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(ReadVoltage(link.handle, 1, &v1, &v2), kNoAnswer);
    // Both bytes are unsigned and are added as int, so a sum of 0 means that each of them was
    // cleared.
    EXPECT_EQ(v1 + v2, 0);
    EXPECT_EQ(GetSerialNumber(link.handle, serial), kNoAnswer);
    // The parentheses matter: this is six bytes of value 7, where braces would make two bytes, 6
    // and 7.
    EXPECT_EQ(Bytes(serial, serial + 6), Bytes(6, 7)) << "untouched";
    EXPECT_EQ(GetWirelessInfo(link.handle, text), kNoAnswer);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(ReadQBXChecksum(link.handle, &checksum), kNoAnswer);
    EXPECT_EQ(checksum, 0u);
    EXPECT_EQ(ReadQBXBuffer(link.handle, bytes, 4, 0), kNoAnswer);
  }
}

// The checksum answers although its acknowledgement went missing: 0 with the
// checksum.
TEST(ServicesSim, ChecksumWithoutItsAcknowledgement) {
  plat::ScaledClock clock(10);
  plat::ScopedClock scoped(clock);
  SimLink link;
  sim::Deviation answerOnly{0x32, sim::DeviationKind::kRawReply, 1};
  const std::uint8_t data[] = {0x78, 0x56, 0x34, 0x12};
  // The raw reply is a lone response frame of type 0x80, with no acknowledgement (type 0xC0) ahead
  // of it. Its data is little-endian, so 78 56 34 12 reads as 0x12345678.
  answerOnly.raw = sim::EncodeAdapterFrame(sim::Framing::kUsb, 0x80, 0x32, data);
  link.Engine().AddDeviation(answerOnly);
  std::uint32_t checksum = 0;
  const plat::Millis start = plat::Now();
  EXPECT_EQ(ReadQBXChecksum(link.handle, &checksum), kSuccess);
  EXPECT_EQ(checksum, 0x12345678u);
  EXPECT_GE(plat::Now() - start, 2000) << "the acknowledgement is awaited 2000 ms";
}

// A refusal (NAK 0x89) answers 53 for that request only; a later silent adapter
// answers 1.
TEST(ServicesSim, SerialNumberRefusalIsNotRemembered) {
  plat::ScaledClock clock(10);
  plat::ScopedClock scoped(clock);
  sim::AdapterConfig config;
  config.refuseSerialNumber = true;
  SimLink link(testing::kRtsCtsSim, config);
  std::uint8_t serial[6] = {};
  EXPECT_EQ(GetSerialNumber(link.handle, serial), kSerialNumberRefused);
  link.Engine().UpdateConfig([](sim::AdapterConfig& c) { c.refuseSerialNumber = false; });
  // The adapter would now give its number but is kept silent until ClearDeviations. A remembered
  // refusal would show up here as kSerialNumberRefused instead of kNoAnswer.
  link.Engine().AddDeviation({0x35, sim::DeviationKind::kSilent, -1});
  EXPECT_EQ(GetSerialNumber(link.handle, serial), kNoAnswer);
  link.Engine().ClearDeviations();
  EXPECT_EQ(GetSerialNumber(link.handle, serial), kSuccess);
}

TEST(ServicesSim, DisplaysKeysAndTexts) {
  gKeys.Clear();
  SimLink link;
  int user = 0;
  // The address of user is handed back with each key, which is how a callback without captures can
  // reach its caller's data.
  const DisplayInitRecord init{1,
                               [](std::uint16_t key, void* value) {
                                 gKeys.Add({key, value});
                               },
                               &user};
  ASSERT_EQ(InitDisplay(link.handle, &init), kSuccess);
  // The single data byte 0x31 reaches the callback widened to a 16-bit key.
  link.Engine().Emit(0x80, 0x25, {0x31});
  ASSERT_TRUE(gKeys.Await(1));
  EXPECT_EQ(gKeys.Items()[0], (std::pair<std::uint16_t, void*>{0x31, &user}));

  const DisplayWriteRecord empty{0, {"", "", "", ""}};
  const DisplayWriteRecord texts{1, {"AB", "", "C", "DEF"}};
  ASSERT_EQ(WriteDisplay(link.handle, &empty), kSuccess);
  ASSERT_EQ(WriteDisplay(link.handle, &texts), kSuccess);
  // Display 1 is set up with code 0xA1, while writes use 0xA2 for display 0 and 0xA3 for display
  // 1. Each text keeps its NUL even when empty, so four empty texts make four zero bytes, and the
  // second zero after "AB" is the empty second text.
  EXPECT_EQ(link.DataOf(0xA1), (std::vector<Bytes>{{}}));
  EXPECT_EQ(link.DataOf(0xA2), (std::vector<Bytes>{{0, 0, 0, 0}}));
  EXPECT_EQ(link.DataOf(0xA3), (std::vector<Bytes>{{'A', 'B', 0, 0, 'C', 0, 'D', 'E', 'F', 0}}));
  // The largest texts that fit: 4 + the texts with their NULs stay below 4200.
  std::string a(4191, 'a');
  // 4191 characters and four NULs make 4195 bytes; with the 4 on top that is 4199, the largest
  // total allowed.
  const DisplayWriteRecord largest{0, {a.c_str(), "", "", ""}};
  EXPECT_EQ(WriteDisplay(link.handle, &largest), kSuccess);
  a.push_back('a');
  // Appending may move the string's storage, so this record fetches the pointer again, and the
  // earlier record must not be used from here on.
  const DisplayWriteRecord tooLarge{0, {a.c_str(), "", "", ""}};
  EXPECT_EQ(WriteDisplay(link.handle, &tooLarge), kBadLength);
}

// The loader entry goes out without an acknowledgement wait; the adapter
// answers nothing.
TEST(ServicesSim, GoToLoaderSendsTheFrameAndWaitsForNothing) {
  for (const testing::Library& library : {testing::kUsbSim, testing::kRtsCtsSim}) {
    SimLink link(library);
    // Real time is measured here, not the platform clock, because no scaled clock is installed in
    // this test.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GoToLoader(link.handle), kSuccess);
    // An acknowledgement wait would take a whole response time.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(library.config.responseTimeout));
    const auto frames = link.Received();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (sim::PcFrame{0x80, 0x31, {}}));
    EXPECT_TRUE(link.Engine().InLoader());
  }
}

// A raw frame goes straight to the transport, even while another thread holds
// the transaction lock.
TEST(ServicesSim, SendBufferBypassesTheTransaction) {
  SimLink link;
  FrameRecord frame{};
  BeginCommand(frame, kCommandFrame, 0x12);
  AppendU32(frame, 5);
  FinishCommand(frame);
  std::unique_lock<std::mutex> held(link.State().transport->TransactionLock());
  // The send needs a thread of its own: the mutex is held by this one and is not recursive. Taking
  // the result before the unlock proves that the send finished while the lock was held.
  auto sent = std::async(std::launch::async, [&] { return SendBuffer(link.handle, &frame); });
  ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(sent.get(), kSuccess);
  held.unlock();
  EXPECT_EQ(link.DataOf(0x12), (std::vector<Bytes>{{5, 0, 0, 0}}));
}

}  // namespace
}  // namespace qbx::driver
