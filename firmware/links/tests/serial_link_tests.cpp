// The serial download link against a bare adapter end of a virtual cable, the
// adapter's side played by a script: the framed check, both framed turns with
// every reply, closed-port answers, the speed change and a silent adapter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qbx/firmware/loader_protocol.h"
#include "qbx/links/serial_link.h"
#include "qbx/platform/serial_cable.h"
#include "qbx/testing/eventually.h"

namespace qbx::links {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kCom = 7;

// Measures real time on the steady clock; no scaled clock is installed in these tests, so the
// limits below are true milliseconds.
plat::Millis ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

// The adapter's end and a thread playing the adapter's part once.
class Cable {
 public:
  // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be used
  // in a constructor.
  Cable() {
    std::string error;
    end_ = plat::VirtualSerialAdapterEnd::Create(kCom, &error);
    EXPECT_NE(end_, nullptr) << error;
  }
  ~Cable() {
    // Cancel comes before the join so that a script still waiting on this end is told to stop
    // first. The join itself is a must: destroying a joinable thread ends the process.
    end_->Cancel();
    if (script_.joinable()) script_.join();
  }
  plat::VirtualSerialAdapterEnd& End() { return *end_; }
  // The script needs its own thread because the link's framed calls block until the adapter
  // answers. Call Join before a second Play: assigning to a thread that is still joinable
  // terminates the program.
  void Play(std::function<void(plat::VirtualSerialAdapterEnd&)> script) {
    script_ = std::thread([this, script = std::move(script)] { script(*end_); });
  }
  void Join() {
    if (script_.joinable()) script_.join();
  }
  // The next event of a kind (others skipped); nullopt after 3 s.
  std::optional<plat::CableEvent> Next(plat::CableEventKind kind) {
    for (;;) {
      // The 3 s start anew with each event, so a run of skipped ones can make the whole wait
      // longer. Skipped events are used up and cannot be asked for later.
      auto e = end_->NextEvent(3000);
      if (!e || e->kind == kind) return e;
    }
  }
  // Every line event until the port closed, as text ("dtr+", "rts-", "baud=n").
  std::vector<std::string> Trace() {
    std::vector<std::string> out;
    // Ends at the first 200 ms without an event, and takes the events off the queue. Calling it
    // and dropping the result therefore clears the history before the part a test wants to look
    // at.
    while (auto e = end_->NextEvent(200)) {
      switch (e->kind) {
        case plat::CableEventKind::kDtr:
          out.push_back(e->on ? "dtr+" : "dtr-");
          break;
        case plat::CableEventKind::kRts:
          out.push_back(e->on ? "rts+" : "rts-");
          break;
        case plat::CableEventKind::kBaud:
          out.push_back("baud=" + std::to_string(e->baud));
          break;
        default:
          break;
      }
    }
    return out;
  }
  Bytes ReadBytes(std::size_t n, plat::Millis timeout = 2000) {
    Bytes b(n);
    std::size_t got = 0;
    end_->Read(b.data(), n, plat::CommTimeouts{0, 0, static_cast<std::uint32_t>(timeout), 0, 0},
               got);
    // Cut down to what arrived, so a short read shows as a shorter vector in the comparison and
    // not as trailing zeros.
    b.resize(got);
    return b;
  }

 private:
  std::unique_ptr<plat::VirtualSerialAdapterEnd> end_;
  std::thread script_;
};

// Builds type, length (low byte first), body and a sum byte that brings the total of all bytes to
// 0 modulo 256. The length is passed in, not computed; in well-formed frames it is the whole size
// less 2. Frame(0x80, 5, {0x20, 'a', 'b'}, true) adds up to 0x68 before the sum byte, so that is
// 0x98 and the frame has 7 bytes.
Bytes Frame(std::uint8_t type, std::uint16_t lengthField, Bytes body, bool goodSum) {
  Bytes f;
  f.reserve(body.size() + 4);
  f.push_back(type);
  f.push_back(static_cast<std::uint8_t>(lengthField & 0xFF));
  f.push_back(static_cast<std::uint8_t>(lengthField >> 8));
  for (const std::uint8_t b : body) f.push_back(b);
  std::uint8_t sum = 0;
  for (auto b : f) sum = static_cast<std::uint8_t>(sum + b);
  // A bad sum is off by exactly one, 0x99 instead of 0x98 in that example, so nothing but the
  // checksum can make the frame fail.
  f.push_back(static_cast<std::uint8_t>(-sum + (goodSum ? 0 : 1)));
  return f;
}

TEST(SerialDownloadLink, FramedCheckFollowsCtsAndDsr) {
  struct Case {
    bool cts, dsr;
    int framed;
  };
  // Only CTS and DSR both on mean a plain adapter; one missing line is enough for the framed kind.
  for (const Case c :
       {Case{true, true, 0}, Case{true, false, 1}, Case{false, true, 1}, Case{false, false, 1}}) {
    SCOPED_TRACE(::testing::Message() << "cts " << c.cts << " dsr " << c.dsr);
    Cable cable;
    // Set before the port opens, so the check finds the lines already in their final state.
    cable.End().SetLines(c.cts, c.dsr);
    SerialDownloadLink link;
    ASSERT_EQ(link.Open(kCom), 0);
    plat::Delay(50);  // the lines reach the port
    EXPECT_EQ(link.FramedCheck(), c.framed);
    EXPECT_EQ(link.Framed(), c.framed == 1);
    if (c.framed == 1) {
      // Polled, because a line change reaches the other end of the cable a little later than the
      // call returns.
      EXPECT_TRUE(qbx::testing::Eventually([&] { return !cable.End().PcLines().dtr; }))
          << "DTR under program control";
      link.RestorePlainSettings();
      EXPECT_FALSE(link.Framed());
    }
    link.Close();
  }
}

TEST(SerialDownloadLink, ClosedPortAnswersNeverLookLikeSuccess) {
  SerialDownloadLink link;
  Bytes buf(16, 0);
  EXPECT_EQ(link.Read(4, buf.data()), 0u);
  // A failed write has its own value instead of 0 or a count, so a caller comparing with the
  // number of bytes sent cannot take it for a full write.
  EXPECT_EQ(link.Write(buf.data(), 2), SerialDownloadLink::kClosedWrite);
  EXPECT_EQ(link.Status(), 1);
  EXPECT_EQ(link.FramedRead(16, buf.data()), 0u);
  EXPECT_EQ(link.FramedWrite(buf.data(), 5), SerialDownloadLink::kClosedWrite);
  EXPECT_EQ(link.SetBaud(115200), 2);
  // The loader protocol sees a failed block, not a written one.
  firmware::LoaderProtocol protocol(link);
  EXPECT_FALSE(protocol.WriteBlock(0x8000, Bytes(16, 0), firmware::VerifyMode::kChecksum));
}

TEST(SerialDownloadLink, OpenFailsOnABusyOrMissingPort) {
  Cable cable;
  SerialDownloadLink link, other;
  ASSERT_EQ(link.Open(kCom), 0);
  EXPECT_EQ(link.Open(kCom), 2) << "one port at a time";
  // Two separate refusals: the line above has a link that is already open, this one a fresh link
  // meeting a port held by another. Both answer 2, as does a port that does not exist.
  EXPECT_EQ(other.Open(kCom), 2) << "the port is ours alone";
  EXPECT_EQ(other.Open(kCom + 1), 2) << "no such port";
  link.Close();
  // The same link that was refused twice now succeeds, so a failed Open leaves nothing behind and
  // Close really lets the port go.
  EXPECT_EQ(other.Open(kCom), 0);
}

TEST(SerialDownloadLink, SetBaudNeedsCtsAndLoaderSpeedMovesTheLine) {
  Cable cable;
  SerialDownloadLink link;
  cable.End().SetLines(false, false);
  ASSERT_EQ(link.Open(kCom), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(link.SetBaud(115200), 2);
  // SetBaud does not give up at once when CTS is off but waits for it first; the bound sits a
  // little low to allow for timer rounding. The line must stay at 9600 afterwards.
  EXPECT_GE(ElapsedMs(start), 90);
  EXPECT_EQ(link.Port()->Baud(), 9600u);

  cable.End().SetLines(true, true);
  plat::Delay(50);
  firmware::LoaderProtocol protocol(link);
  // Skips what was queued before the connection, so the baud event looked for next belongs to the
  // open port.
  cable.Next(plat::CableEventKind::kConnected);
  EXPECT_EQ(protocol.LoaderSpeed(), 0);
  const auto baud = cable.Next(plat::CableEventKind::kBaud);
  ASSERT_TRUE(baud.has_value());
  EXPECT_EQ(baud->baud, 115200u);
  EXPECT_EQ(baud->dataBefore, 4u) << "\"\\r\" and \"=5\\r\" went at the old rate";
  // The data is still there to read after the rate change: one byte for the lone "\r" and three
  // for "=5\r", the 4 counted in dataBefore.
  EXPECT_EQ(cable.ReadBytes(4), (Bytes{'\r', '=', '5', '\r'}));
  EXPECT_EQ(link.Port()->Baud(), 115200u);
}

TEST(SerialDownloadLink, FramedWriteTakesThePcsTurn) {
  Cable cable;
  cable.End().SetLines(false, false);
  SerialDownloadLink link;
  ASSERT_EQ(link.Open(kCom), 0);
  ASSERT_EQ(link.FramedCheck(), 1);
  // Empties the event queue, so the trace at the end holds only what FramedWrite did.
  cable.Trace();  // the open and the framed settings
  // Already a full frame with its sum: 80+02+00+20+5E is 0x100, so the low byte is 0. FramedWrite
  // sends it as given and returns its 5 bytes.
  const Bytes frame{0x80, 0x02, 0x00, 0x20, 0x5E};
  cable.Play([&](plat::VirtualSerialAdapterEnd& end) {
    // The adapter answers DTR's request with CTS, takes the frame, replies.
    while (!end.PcLines().dtr) plat::Delay(1);
    end.SetCts(true);
    Bytes got(5);
    std::size_t n = 0;
    end.Read(got.data(), 5, plat::CommTimeouts{0, 0, 2000, 0, 0}, n);
    // CTS goes off only after the whole frame is in, and the acknowledgement byte follows;
    // FramedWrite has to live through both before it returns.
    end.SetCts(false);
    const std::uint8_t ack = 0xC0;
    end.Write(&ack, 1);
  });
  EXPECT_EQ(link.FramedWrite(frame.data(), frame.size()), 5u);
  cable.Join();
  EXPECT_EQ(link.Status(), 1) << "no read yet";
  EXPECT_EQ(cable.Trace(), (std::vector<std::string>{"dtr+", "dtr-"}))
      << "RTS and DTR were off already; the request, then DTR off after the frame";
}

// The adapter's turn with each kind of frame; the reply byte the PC sent back.
TEST(SerialDownloadLink, FramedReadRepliesToEachKindOfFrame) {
  struct Case {
    const char* name;
    Bytes wire;
    std::size_t count;
    std::size_t answer;
    int reply;  // -1: none
  };
  const Bytes good = Frame(0x80, 5, {0x20, 'a', 'b'}, true);
  const Bytes ack = Frame(0xC0, 4, {0x20, 0x00}, true);
  const Bytes bad = Frame(0x80, 5, {0x20, 'a', 'b'}, false);
  const Bytes longer = Frame(0x80, 30, Bytes(28, 'x'), true);
  // The answer is the whole frame if it fits, even with a bad sum, where only the reply byte 0xD0
  // tells of the damage. The 32-byte frame against a buffer of 16 gives just its 3 header bytes
  // and 0xDA. A wrong type, a short header or a length of 2 or less ends the turn with the bytes
  // seen so far and no reply, even where the sum is right.
  const std::vector<Case> cases{
      {"good frame", good, 64, good.size(), 0xC0},
      {"acknowledgement", ack, 64, ack.size(), 0xC0},
      {"bad sum", bad, 64, bad.size(), 0xD0},
      {"longer than the buffer", longer, 16, 3, 0xDA},
      {"bad type", {0x55, 0x05, 0x00, 0x20, 0x00, 0x00, 0x00}, 64, 3, -1},
      {"short header", {0x80, 0x05}, 64, 2, -1},
      {"length 0", {0x80, 0x00, 0x00}, 64, 3, -1},
      {"length 1", {0x80, 0x01, 0x00, 0x7F}, 64, 3, -1},
      {"length 2", {0x80, 0x02, 0x00, 0x20, 0x5E}, 64, 3, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cable cable;
    cable.End().SetLines(false, false);
    SerialDownloadLink link;
    ASSERT_EQ(link.Open(kCom), 0);
    ASSERT_EQ(link.FramedCheck(), 1);
    int reply = -1;
    cable.Play([&](plat::VirtualSerialAdapterEnd& end) {
      // Offer (DSR), then on RTS: CTS, the frame, DSR off, the reply, CTS off.
      end.SetDsr(true);
      while (!end.PcLines().rts) plat::Delay(1);
      end.SetCts(true);
      end.Write(c.wire.data(), c.wire.size());
      // DSR stays on a moment after the data, so the link has the frame while the offer still
      // stands; dropping DSR then ends the adapter's sending.
      plat::Delay(30);
      end.SetDsr(false);
      std::uint8_t b = 0;
      // Waits up to 500 ms; if no byte comes, reply keeps its -1, which is how the cases without a
      // reply are recognised.
      if (end.ReadSome(&b, 1, 500) == 1) reply = b;
      end.SetCts(false);
    });
    Bytes buf(c.count, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.FramedRead(c.count, buf.data()), c.answer);
    // Must come before reply is read: the script thread writes it, and the join is what makes the
    // value visible here.
    cable.Join();
    EXPECT_EQ(reply, c.reply);
    EXPECT_LT(ElapsedMs(start), 3000);
    EXPECT_TRUE(qbx::testing::Eventually([&] { return !cable.End().PcLines().rts; }))
        << "RTS off after the turn";
    // The content is compared only for accepted frames; for the others the returned count and the
    // reply say enough.
    if (c.reply == 0xC0) {
      EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(c.wire.size())), c.wire);
    }
  }
}

TEST(SerialDownloadLink, FramedReadBuffersBelowAHeaderReadNothing) {
  Cable cable;
  SerialDownloadLink link;
  ASSERT_EQ(link.Open(kCom), 0);
  const Bytes frame = Frame(0x80, 5, {0x20, 'a', 'b'}, true);
  ASSERT_TRUE(cable.End().Write(frame.data(), frame.size()));
  plat::Delay(50);
  Bytes buf(16, 0);
  // A header is 3 bytes, so a smaller count cannot hold one and is refused before anything is
  // read; the very large count is refused as well. The plain Read afterwards still finds all 7
  // bytes.
  for (std::size_t count : {0u, 1u, 2u}) EXPECT_EQ(link.FramedRead(count, buf.data()), 0u) << count;
  EXPECT_EQ(link.FramedRead(4096, buf.data()), 0u);
  EXPECT_EQ(link.Read(buf.size(), buf.data()), frame.size()) << "nothing was taken";
}

TEST(SerialDownloadLink, AnAdapterFallingSilentMidTurnEndsWithinTheBound) {
  Cable cable;
  cable.End().SetLines(false, false);
  SerialDownloadLink link;
  ASSERT_EQ(link.Open(kCom), 0);
  ASSERT_EQ(link.FramedCheck(), 1);
  // The same oversized frame that gave 3 and the reply 0xDA above. There the adapter dropped DSR;
  // here it never does, so the answer is 0 after a wait of about a second or more.
  const Bytes longer = Frame(0x80, 30, Bytes(28, 'x'), true);
  cable.Play([&](plat::VirtualSerialAdapterEnd& end) {
    end.SetDsr(true);
    while (!end.PcLines().rts) plat::Delay(1);
    end.SetCts(true);
    end.Write(longer.data(), longer.size());
    // ... and nothing more: DSR and CTS stay on.
  });
  Bytes buf(16, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(link.FramedRead(buf.size(), buf.data()), 0u);
  EXPECT_GE(ElapsedMs(start), 900);
  EXPECT_LT(ElapsedMs(start), 4000);
  // Join before the second Play, and before the lines are set back to off, so the two scripts
  // never drive the cable together.
  cable.Join();
  EXPECT_TRUE(qbx::testing::Eventually([&] { return !cable.End().PcLines().rts; }));
  // A frame that fits, then silence after the reply: CTS never drops.
  cable.End().SetLines(false, false);
  const Bytes good = Frame(0x80, 5, {0x20, 'a', 'b'}, true);
  cable.Play([&](plat::VirtualSerialAdapterEnd& end) {
    end.SetDsr(true);
    while (!end.PcLines().rts) plat::Delay(1);
    end.SetCts(true);
    end.Write(good.data(), good.size());
  });
  // The frame itself is good and would give 7 if CTS went off. A turn counts only when the adapter
  // closes it, so without that the answer is 0.
  EXPECT_EQ(link.FramedRead(buf.size(), buf.data()), 0u);
  cable.Join();
  link.Close();
  EXPECT_FALSE(link.IsOpen());
}

}  // namespace
}  // namespace qbx::links
