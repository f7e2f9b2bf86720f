// The command transaction, step by step on a stepped clock: the test plays the
// adapter through a scripted transport and decides when each acknowledgement
// arrives and when time moves.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "qbx/driver/adapter_frame.h"
#include "qbx/driver/transaction.h"
#include "support/scripted_transport.h"

namespace qbx::driver {
namespace {

using testing::Bytes;
using testing::ScriptedPort;
using testing::ScriptedTransport;
using namespace std::chrono_literals;

FrameRecord Command(std::uint8_t code, const Bytes& data = {}) {
  FrameRecord f{};
  BeginCommand(f, kCommandFrame, code);
  AppendBytes(f, data.data(), data.size());
  FinishCommand(f);
  return f;
}

// A link state on a scripted transport with the library's constants, on a manual
// clock; the transaction runs on a worker thread.
class Harness {
 public:
  explicit Harness(const LibraryConfig& library, bool checksum = false) {
    SetLibraryConfig(library);
    state = NewLinkState();
    EXPECT_EQ(CreateLinkObjects(*state), kSuccess);
    port = std::make_shared<ScriptedPort>(1, 0, checksum);
    state->framesCarryChecksum = checksum;
    state->transport = std::make_unique<ScriptedTransport>(port);
    EXPECT_EQ(state->transport->Open(*state), kSuccess);
    start = clock.Now();
  }
  ~Harness() {
    // Never leave a worker asleep on the stepped clock.
    while (pending_.valid() && pending_.wait_for(1ms) != std::future_status::ready) {
      clock.Advance(10000);
    }
    SetLibraryConfig(kUsbLibrary);
  }

  void Run(FlagPair pair, std::uint8_t code, bool withSlot = false) {
    AckPair* flags = &state->Ack(pair);
    std::atomic<std::uint16_t>* slot = withSlot ? &state->ackMailBoxNumber : nullptr;
    const FrameRecord frame = Command(code);
    pending_ = std::async(std::launch::async, [this, flags, slot, frame] {
      return SendAdapterCommand(*state, flags, frame, slot);
    });
  }
  void RunWait(FlagPair pair, std::uint8_t code, plat::Millis wait) {
    AckPair* flags = &state->Ack(pair);
    const FrameRecord frame = Command(code);
    pending_ = std::async(std::launch::async, [this, flags, frame, wait] {
      return SendAdapterCommandWait(*state, flags, frame, nullptr, wait);
    });
  }

  // Blocks until the transaction has begun its n-th acknowledgement wait and sleeps in it.
  void AwaitWait(std::uint32_t n) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (state->acknowledgementWaits.load() < n) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "no wait number " << n;
      std::this_thread::sleep_for(200us);
    }
    ASSERT_TRUE(clock.AwaitSleepers(1));
  }
  bool Done(std::chrono::milliseconds within = 5s) {
    return pending_.wait_for(within) == std::future_status::ready;
  }
  DriverStatus Result() {
    EXPECT_TRUE(Done()) << "the transaction did not end";
    if (!Done(0ms)) return static_cast<DriverStatus>(-1);
    return pending_.get();
  }
  plat::Millis Elapsed() { return clock.Now() - start; }

  plat::ManualClock clock;
  plat::ScopedClock scoped{clock};
  std::shared_ptr<LinkState> state;
  std::shared_ptr<ScriptedPort> port;
  plat::Millis start = 0;

 private:
  std::future<DriverStatus> pending_;
};

const LibraryConfig kLibraries[] = {kUsbLibrary, kRtsCtsLibrary, kDsrDtrLibrary};

enum class WakeUp { kNone, kForeignAck, kOwnNak };

struct WakeCase {
  const char* name;
  LibraryConfig library;
  WakeUp wake;
};

class DriverTransactionWakeUps : public ::testing::TestWithParam<WakeCase> {};

// Silence, or a wake-up during the first attempt that is not the command's ACK:
// one send per library never resends and ends at that wake-up; the serial
// libraries wait each attempt out in full and resend only after a whole
// ResponseTimeout, until their attempts are spent.
TEST_P(DriverTransactionWakeUps, WaitsOutAttemptsAndResendsOnlyOnTimeouts) {
  const WakeCase& c = GetParam();
  const plat::Millis rt = c.library.responseTimeout;
  const int attempts = c.library.commandAttempts;
  Harness h(c.library);
  h.Run(FlagPair::kCheckDataLink, 0x20);

  std::uint32_t waits = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    ASSERT_TRUE(h.port->AwaitSends(attempt + 1));
    h.AwaitWait(++waits);
    if (attempt == 0 && c.wake != WakeUp::kNone) {
      if (c.wake == WakeUp::kForeignAck) h.port->DeliverAck(0x12);
      if (c.wake == WakeUp::kOwnNak) h.port->DeliverAck(0x20, 0x81);
      if (attempts == 1) {
        EXPECT_EQ(h.Result(), kNoAnswer);
        EXPECT_EQ(h.Elapsed(), 0) << "ends right after the wake-up";
        EXPECT_EQ(h.port->SendCount(), 1u);
        return;
      }
      h.AwaitWait(++waits);  // the rest of the attempt
      h.clock.Advance(rt - 1);
      std::this_thread::sleep_for(20ms);
      EXPECT_EQ(h.port->SendCount(), 1u) << "resent before a whole ResponseTimeout";
      h.clock.Advance(1);
    } else {
      h.clock.Advance(rt);
    }
  }
  EXPECT_EQ(h.Result(), kNoAnswer);
  EXPECT_EQ(h.Elapsed(), attempts * rt);
  const auto times = h.port->SendTimes();
  ASSERT_EQ(times.size(), static_cast<std::size_t>(attempts));
  for (int i = 0; i < attempts; ++i) EXPECT_EQ(times[i] - h.start, i * rt) << "send " << i;
  for (const Bytes& sent : h.port->Sent()) EXPECT_EQ(sent, h.port->Sent().front());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriverTransactionWakeUps,
    ::testing::Values(WakeCase{"UsbSilence", kUsbLibrary, WakeUp::kNone},
                      WakeCase{"UsbForeignAck", kUsbLibrary, WakeUp::kForeignAck},
                      WakeCase{"UsbNak", kUsbLibrary, WakeUp::kOwnNak},
                      WakeCase{"RtsCtsSilence", kRtsCtsLibrary, WakeUp::kNone},
                      WakeCase{"RtsCtsForeignAck", kRtsCtsLibrary, WakeUp::kForeignAck},
                      WakeCase{"RtsCtsNak", kRtsCtsLibrary, WakeUp::kOwnNak},
                      WakeCase{"DsrDtrSilence", kDsrDtrLibrary, WakeUp::kNone},
                      WakeCase{"DsrDtrForeignAck", kDsrDtrLibrary, WakeUp::kForeignAck},
                      WakeCase{"DsrDtrNak", kDsrDtrLibrary, WakeUp::kOwnNak}),
    [](const auto& info) { return std::string(info.param.name); });

class DriverTransactionSerial : public ::testing::TestWithParam<LibraryConfig> {};

TEST_P(DriverTransactionSerial, AckOfTheFirstSendArrivingDuringTheSecondSucceeds) {
  Harness h(GetParam(), true);
  h.Run(FlagPair::kCheckDataLink, 0x20);
  h.AwaitWait(1);
  h.clock.Advance(GetParam().responseTimeout);
  ASSERT_TRUE(h.port->AwaitSends(2));
  h.AwaitWait(2);
  h.port->DeliverAck(0x20);
  EXPECT_EQ(h.Result(), kSuccess);
  EXPECT_EQ(h.port->SendCount(), 2u);
}

// The command's own ACK decoded right after another acknowledgement woke the
// transaction must count: the pass that waits out the attempt does not clear it.
// The window is the moment between the wake-up and the next wait, so the ACK is
// decoded right as the foreign wake-up is taken, many times over.
TEST_P(DriverTransactionSerial, OwnAckRightAfterAForeignWakeUpIsKept) {
  for (int round = 0; round < 50; ++round) {
    Harness h(GetParam(), true);
    h.Run(FlagPair::kCheckDataLink, 0x20);
    h.AwaitWait(1);
    h.port->DeliverAck(0x12);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (h.state->objects->acknowledgement.IsSet() && std::chrono::steady_clock::now() < end) {
    }
    h.port->DeliverAck(0x20);
    if (!h.Done(1s)) {
      ADD_FAILURE() << "the own ACK was lost in round " << round;
      return;
    }
    ASSERT_EQ(h.Result(), kSuccess);
    ASSERT_EQ(h.port->SendCount(), 1u);
    ASSERT_EQ(h.Elapsed(), 0);
  }
}

// The Wait form: every wake-up that is not its ACK uses up the attempt, and the
// next attempt goes out at once.
TEST_P(DriverTransactionSerial, WaitFormResendsRightAfterAForeignWakeUp) {
  const int attempts = GetParam().commandAttempts;
  Harness h(GetParam(), true);
  h.RunWait(FlagPair::kStoreDataLink, 0x70, 1000);
  h.AwaitWait(1);
  h.port->DeliverAck(0x12);
  ASSERT_TRUE(h.port->AwaitSends(2));
  for (int attempt = 1; attempt < attempts; ++attempt) {
    h.AwaitWait(attempt + 1);
    h.clock.Advance(1000);
  }
  EXPECT_EQ(h.Result(), kNoAnswer);
  const auto times = h.port->SendTimes();
  ASSERT_EQ(times.size(), static_cast<std::size_t>(attempts));
  EXPECT_EQ(times[1], h.start) << "the resend after a foreign wake-up is immediate";
  EXPECT_EQ(h.Elapsed(), (attempts - 1) * 1000);
}

INSTANTIATE_TEST_SUITE_P(Libraries, DriverTransactionSerial,
                         ::testing::Values(kRtsCtsLibrary, kDsrDtrLibrary),
                         [](const auto& info) { return std::string(info.param.name); });

class DriverTransactionAll : public ::testing::TestWithParam<LibraryConfig> {};

TEST_P(DriverTransactionAll, AckEndsTheTransactionAtOnce) {
  Harness h(GetParam());
  h.port->onSend = [](ScriptedPort& p, const Bytes& sent) { p.DeliverAck(sent[3]); };
  h.RunWait(FlagPair::kStoreDataLink, 0x70, 1000);
  EXPECT_EQ(h.Result(), kSuccess);
  h.Run(FlagPair::kCheckDataLink, 0x20);
  EXPECT_EQ(h.Result(), kSuccess);
  EXPECT_EQ(h.port->SendCount(), 2u);
  EXPECT_EQ(h.Elapsed(), 0);
}

TEST_P(DriverTransactionAll, SendFailureEndsAtOnceAndSendOnlyNeverWaits) {
  Harness h(GetParam());
  h.port->sendResult = kAdapterRemoved;
  h.Run(FlagPair::kCheckDataLink, 0x20);
  EXPECT_EQ(h.Result(), kAdapterRemoved);
  h.port->sendResult = kSuccess;
  EXPECT_EQ(h.state->transport->SendOnly(Command(0x31)), kSuccess);
  EXPECT_EQ(h.state->acknowledgementWaits.load(), 0u);
  EXPECT_EQ(h.port->SendCount(), 1u);
  EXPECT_EQ(h.Elapsed(), 0);
}

struct LoadCase {
  const char* name;
  FrameRecord reply;
  DriverStatus result;
  std::uint16_t number;
  std::uint32_t nakCode;
};

// Loads: the acknowledgement carries the mailbox number; a refusal (whatever its
// reason) or an acknowledgement without a number ends at once with 10, without a
// resend even where the library resends.
TEST_P(DriverTransactionAll, LoadAcknowledgementsTable) {
  const LoadCase cases[] = {
      {"number 0", testing::Ack(0x42, 0), kSuccess, 0, 0},
      {"number 15", testing::Ack(0x43, 15), kSuccess, 15, 0},
      {"number 16 is the load's to refuse", testing::Ack(0x42, 16), kSuccess, 16, 0},
      {"no number", testing::AdapterFrame(0xC0, 0x42, {}, false), kNoMailBox, 255, 0},
      {"no mailbox free", testing::Ack(0x42, 0xFF), kNoMailBox, 255, 0xFF},
      {"other refusal", testing::Ack(0x43, 0x85), kNoMailBox, 255, 0x85},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(GetParam());
    h.port->onSend = [&c](ScriptedPort& p, const Bytes&) { p.Deliver(c.reply); };
    h.Run(FlagPair::kLoadMailBox, 0x42, true);
    EXPECT_EQ(h.Result(), c.result);
    EXPECT_EQ(h.state->ackMailBoxNumber.load(), c.number);
    EXPECT_EQ(h.state->loadingMailBoxNumber.load(), c.number);
    EXPECT_EQ(h.state->loadNakCode.load(), c.nakCode);
    EXPECT_EQ(h.port->SendCount(), 1u);
    EXPECT_EQ(h.Elapsed(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Libraries, DriverTransactionAll, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qbx::driver
