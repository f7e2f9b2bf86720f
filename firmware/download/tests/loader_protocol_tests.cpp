// The loader's exchanges against the simulated loader, under both status
// rules of the links, and the identification against scripted answers.
#include <gtest/gtest.h>

#include <deque>
#include <numeric>

#include "download_bench.h"

namespace qbx::firmware::testing {
namespace {

using sim::LoaderFault;
using sim::LoaderFaultRule;

// A link whose reads return scripted pieces, one per read.
class ScriptLink : public DownloadLink {
 public:
  std::deque<std::string> reads;
  std::vector<std::string> writes;
  int Open(std::int16_t) override { return 0; }
  void Close() override {}
  std::size_t Read(std::size_t count, std::uint8_t* buffer) override {
    if (reads.empty()) return 0;
    std::string r = reads.front();
    reads.pop_front();
    r.resize(std::min(r.size(), count));
    std::copy(r.begin(), r.end(), buffer);
    return r.size();
  }
  std::size_t Write(const std::uint8_t* b, std::size_t n) override {
    writes.emplace_back(b, b + n);
    return n;
  }
  int Status() override { return 0; }
  void PurgeReceive() override {}
  void PurgeTransmit() override {}
};

TEST(ScriptedLoader, RetryAnswersOfNineBytesAreIgnored) {
  plat::ScaledClock clock(200);
  plat::ScopedClock use(clock);
  ScriptLink link;
  // First try: an unknown maker; retries: 9 bytes, then a Tandem Flint.
  link.reads = {"", "Nobody,,1.0,2.0", "Flint,,1.", "xxTandem Flint,,1.0,2.0"};
  LoaderProtocol protocol(link);
  EXPECT_EQ(protocol.IdentifyAdapter(0), "Flint,,1.0,2.0");
  EXPECT_EQ(link.writes.size(), 3u);
  EXPECT_EQ(link.writes[0], std::string("\x80\x02\x00\x20", 4));
}

TEST(ScriptedLoader, EraseAnswerMustStartTheReply) {
  plat::ScaledClock clock(200);
  plat::ScopedClock use(clock);
  struct Case {
    std::deque<std::string> reads;
    bool ok;
  } cases[] = {{{"*b+\r\n"}, true}, {{"*b", "+"}, true}, {{"xx*b+"}, false}, {{"", ""}, false}};
  for (auto& c : cases) {
    ScriptLink link;
    link.reads.insert(link.reads.end(), 10, "");  // the drains
    link.reads.insert(link.reads.end(), c.reads.begin(), c.reads.end());
    LoaderProtocol protocol(link);
    EXPECT_EQ(protocol.EraseFlash(), c.ok) << c.reads.front();
    EXPECT_EQ(link.writes.back(), "*b\r");
  }
}

class LoaderExchanges : public ::testing::TestWithParam<StatusRule> {
 protected:
  std::unique_ptr<Bench> Make(std::vector<LoaderFaultRule> faults = {}, bool upper = false) {
    BenchOptions o;
    o.rule = GetParam();
    o.startInLoader = true;
    o.loader.faults = std::move(faults);
    o.loader.upperCaseHex = upper;
    auto bench = std::make_unique<Bench>(o);
    EXPECT_EQ(bench->link_.Open(0), 0);
    return bench;
  }
  static int Commands(const Bench& b, char first) {
    int n = 0;
    for (const auto& c : b.adapter_.Loader().CommandLog()) n += !c.empty() && c[0] == first;
    return n;
  }
  static std::vector<std::uint8_t> Data(std::size_t n) {
    std::vector<std::uint8_t> d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return d;
  }
};

TEST_P(LoaderExchanges, QueryAndVersion) {
  auto b = Make({{'?', LoaderFault::kDrop}});
  LoaderProtocol& p = b->engine_.Protocol();
  EXPECT_TRUE(p.CheckLoader("1."));  // the first answer lost, a retry finds it
  const auto v = p.ReadLoaderVersion();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1);
  EXPECT_EQ(v->minor, 20);
  b->adapter_.Loader().Options().version = "Loader2.3";
  EXPECT_FALSE(p.CheckLoader("1."));
}

TEST_P(LoaderExchanges, WriteReadBackAndChecksumInEitherCase) {
  for (bool upper : {false, true}) {
    auto b = Make({}, upper);
    LoaderProtocol& p = b->engine_.Protocol();
    const auto data = Data(239);  // an odd length: the last word is one byte short
    ASSERT_TRUE(p.WriteBlock(0x8000, data, VerifyMode::kReadBack));
    EXPECT_EQ(p.ReadRange(0x8000, data.size()), data);
    ASSERT_TRUE(p.WriteBlock(0x9000, data, VerifyMode::kChecksum));
    EXPECT_EQ(b->adapter_.Loader().CommandLog().back().substr(0, 12),
              ":078"
              "00009000");
    EXPECT_EQ(p.ReadChecksum(0x9000, data.size()),
              static_cast<std::uint8_t>(std::accumulate(data.begin(), data.end(), 0u) + 0xFF));
    p.WriteBlock(0x7000, data, VerifyMode::kReadBack);  // answered with "-", not programmed
    EXPECT_EQ(b->adapter_.Loader().Flash()[0x7000], 0xFF);  // the loader refuses its own area
  }
}

TEST_P(LoaderExchanges, SplitWriteAnswerIsOneAttempt) {
  auto b = Make({{':', LoaderFault::kSplit, 0, 1, 20}});
  EXPECT_TRUE(b->engine_.Protocol().WriteBlock(0x8000, Data(240), VerifyMode::kReadBack));
  EXPECT_EQ(Commands(*b, ':'), 1);
}

// A read pass that failed flushes; on USB the flush's empty drains leave the
// status at 1, so the later passes fail too and only the verified write's
// next attempt (whose write answer is read) recovers. Serial recovers at once.
TEST_P(LoaderExchanges, WrongEchoedAddressFailsThePass) {
  auto b = Make({{';', LoaderFault::kWrongAddress}});
  LoaderProtocol& p = b->engine_.Protocol();
  const auto data = Data(240);
  ASSERT_TRUE(p.WriteBlock(0x8000, data, VerifyMode::kReadBack));
  if (GetParam() == StatusRule::kSerial) {
    EXPECT_EQ(p.ReadRange(0x8000, data.size()), data);
    EXPECT_EQ(Commands(*b, ';'), 2);
  } else {
    EXPECT_EQ(p.ReadRange(0x8000, data.size()), std::nullopt);
    EXPECT_EQ(Commands(*b, ';'), 8);
    ASSERT_TRUE(p.WriteBlock(0x8000, data, VerifyMode::kReadBack));
    EXPECT_EQ(p.ReadRange(0x8000, data.size()), data);
  }
}

// The answer comes after the first attempt's hundred polls of 10 ms and within
// the later attempts. On real time: a busy machine makes each poll oversleep,
// and a faster clock would multiply that until the first attempt outlasts the
// answer's delay.
TEST_P(LoaderExchanges, LateWriteAnswerCostsAnAttemptOnlyOnUsb) {
  BenchOptions o;
  o.rule = GetParam();
  o.startInLoader = true;
  o.clockFactor = 1;
  o.loader.faults = {{':', LoaderFault::kLate, 0, 1, 3000}};
  Bench b(o);
  ASSERT_EQ(b.link_.Open(0), 0);
  EXPECT_TRUE(b.engine_.Protocol().WriteBlock(0x8000, Data(240), VerifyMode::kReadBack));
  if (GetParam() == StatusRule::kUsb) {
    EXPECT_GE(Commands(b, ':'), 2);
  } else {
    EXPECT_EQ(Commands(b, ':'), 1);
  }
}

TEST_P(LoaderExchanges, ReadRangeHalvesItsChunkOnTheLastPass) {
  auto b = Make({{';', LoaderFault::kCorrupt, 0, -1}});
  EXPECT_FALSE(b->engine_.Protocol().ReadRange(0x8000, 600));
  std::vector<std::string> reads;
  for (const auto& c : b->adapter_.Loader().CommandLog()) {
    if (c[0] == ';') reads.push_back(c);
  }
  ASSERT_EQ(reads.size(), 8u);  // each pass fails at its first chunk
  EXPECT_EQ(reads.front(), ";8000008000\n");
  EXPECT_EQ(reads.back(), ";4000008000\n");
}

TEST_P(LoaderExchanges, MissingChecksumAnswerIsNoSum) {
  auto b = Make();
  b->adapter_.Loader().Options().noChecksumAnswer = true;
  const std::vector<std::uint8_t> zeroSum = {0x80, 0x80};
  ASSERT_TRUE(b->engine_.Protocol().WriteBlock(0x8000, zeroSum, VerifyMode::kChecksum));
  EXPECT_EQ(b->engine_.Protocol().ReadChecksum(0x8000, zeroSum.size()), std::nullopt);
}

TEST_P(LoaderExchanges, EraseAnswers) {
  auto b = Make({{'*', LoaderFault::kSplit, 0, 1, 0}});
  EXPECT_TRUE(b->engine_.Protocol().EraseFlash());
  b->adapter_.Loader().Options().eraseNeverAcknowledged = true;
  EXPECT_FALSE(b->engine_.Protocol().EraseFlash());
}

INSTANTIATE_TEST_SUITE_P(Rules, LoaderExchanges,
                         ::testing::Values(StatusRule::kUsb, StatusRule::kSerial),
                         [](const auto& info) {
                           return info.param == StatusRule::kUsb ? "Usb" : "Serial";
                         });

}  // namespace
}  // namespace qbx::firmware::testing
