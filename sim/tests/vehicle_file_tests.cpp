// Vehicle description files: what a line sets up, what is refused and where,
// and a described vehicle driving the adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "load_frames.h"
#include "qbx/sim/vehicle_file.h"
#include "qbx/testing/temp_dir.h"
#include "sim_test_support.h"

namespace qbx::sim {
namespace {

using testing::AckOf;
using testing::AnswerOf;
using testing::ClockedHarness;
using Frames = std::vector<std::string>;

// Two tests below share this text, one reading its fields and one running it against the adapter,
// so a changed value has to be followed into both. It mixes the forms a file may use: whole-line
// and trailing # comments, indented group lines, hex and decimal numbers. The last line uses link
// type 8 where the first two nodes use 3.
const char kTruck[] = R"(# an engine controller and a dashboard on J1939, a module on J1708
j1939-periodic 3 pgn=0xFEF1 source=0 period=100 data=FF 10 27 FF FF FF FF FF
j1939-responder 3 source=0x17 delay=20 nack=0 gap=80 drop=2
  j1939-group pgn=0xFEE5 data=10 27 00 00 FF FF FF FF   # engine hours
  j1939-group pgn=65260 data=31 32 33 34 35 36 37 38 39
j1708-periodic 1 mid=128 period=1000 priority=3 first=0 data=54 11
recorder 8 address=0x21 window=4 hold=600 nocts=1 abort=3
)";

// Parses kTruck and checks each node's settings, both those written out and the defaults left when
// a key is absent.
TEST(SimVehicleFile, ReadsEveryKindOfLine) {
  const VehicleParse parse = ParseVehicle(kTruck);
  // Stops here on failure, because a refused text yields no nodes and the indexing below would run
  // past the end. The message gives the line and reason.
  ASSERT_TRUE(parse.ok) << parse.errorLine << ": " << parse.error;
  const auto& nodes = parse.vehicle.nodes;
  // Six description lines make four nodes: the two j1939-group lines are folded into the responder
  // above them. Nodes keep the order of the file, which the fixed indexes below rely on.
  ASSERT_EQ(nodes.size(), 4u);

  // std::get throws if the node holds another kind of config, so each of these lookups also checks
  // which kind the line produced.
  const auto& periodic = std::get<PeriodicJ1939Node::Config>(nodes[0].config);
  EXPECT_EQ(nodes[0].linkType, 3);
  EXPECT_EQ(periodic.pgn, 0xFEF1u);
  EXPECT_EQ(periodic.source, 0);
  EXPECT_EQ(periodic.period, 100);
  EXPECT_EQ(periodic.priority, 6) << "default";
  EXPECT_EQ(periodic.firstDelay, -1) << "default: one period";
  EXPECT_EQ(testing::Hex(periodic.data), "FF 10 27 FF FF FF FF FF");

  const auto& responder = std::get<J1939Responder::Config>(nodes[1].config);
  EXPECT_EQ(responder.source, 0x17);
  EXPECT_EQ(responder.answerDelay, 20);
  EXPECT_FALSE(responder.nackUnknown);
  ASSERT_EQ(responder.groups.size(), 2u);
  // The group was written as decimal 65260 and is looked up as 0xFEEC, the same number, which
  // shows that both notations end up under one key. at() throws if the group is absent.
  EXPECT_EQ(responder.groups.at(0xFEEC).size(), 9u);
  EXPECT_EQ(responder.bamGap, 80);
  EXPECT_EQ(responder.faults.dropSequence, 2);
  EXPECT_EQ(responder.faults.abortAtSequence, 0);
  // The responder's gap=80 belongs to that line alone; the periodic node, which gives no gap,
  // keeps its own default.
  EXPECT_EQ(periodic.bamGap, 50) << "default";

  const auto& j1708 = std::get<PeriodicJ1708Node::Config>(nodes[2].config);
  EXPECT_EQ(nodes[2].linkType, 1);
  EXPECT_EQ(j1708.mid, 128);
  EXPECT_EQ(j1708.priority, 3);
  // An explicit first=0 has to stay distinct from an absent key, which is stored as -1 and means
  // one full period.
  EXPECT_EQ(j1708.firstDelay, 0);
  EXPECT_EQ(testing::Hex(j1708.data), "54 11");

  const auto& recorder = std::get<RecorderSpec>(nodes[3].config);
  // The link type is stored as written. It is not turned into 3, although a message sent on
  // network 8 reaches nodes attached on 3.
  EXPECT_EQ(nodes[3].linkType, 8);
  // The address is optional rather than a number with a reserved value, so a recorder with address
  // 0 can be told from one with no address.
  EXPECT_EQ(recorder.address, std::optional<std::uint8_t>{0x21});
  EXPECT_EQ(recorder.window, 4);
  EXPECT_EQ(recorder.hold, 600);
  EXPECT_TRUE(recorder.faults.noCts);
  EXPECT_EQ(recorder.faults.abortAtSequence, 3);
  const auto plain = ParseVehicle("recorder 3\n");
  ASSERT_TRUE(plain.ok);
  EXPECT_FALSE(std::get<RecorderSpec>(plain.vehicle.nodes[0].config).address)
      << "without an address it only listens";
}

// Covers address claimers and claim requesters, with timings given and with the defaults. In both
// kinds a negative firstDelay means nothing is sent unprompted, while 0 means at start.
TEST(SimVehicleFile, ReadsClaimersAndRequesters) {
  const VehicleParse parse = ParseVehicle(
      "j1939-claimer 3 address=0x80 name=10000000000000A0 first=250 period=1000 priority=3\n"
      "j1939-claimer 3 address=128 name=0123456789abcdef\n"
      "j1939-claimer 3 address=128 name=0000000000000000 manual=1\n"
      "j1939-requester 3\n"
      "j1939-requester 8 source=0x33 destination=0x80 first=10 period=500\n");
  ASSERT_TRUE(parse.ok) << parse.errorLine << ": " << parse.error;
  const auto& nodes = parse.vehicle.nodes;
  ASSERT_EQ(nodes.size(), 5u);
  const auto& timed = std::get<J1939Claimer::Config>(nodes[0].config);
  EXPECT_EQ(timed.address, 0x80);
  // Each pair of hex digits becomes one byte in the order written: 10 is byte 0 and A0 is byte 7.
  // Since a NAME's last byte is its most significant, A0 weighs most here, not 10.
  EXPECT_EQ(timed.name, (j1939::Name{0x10, 0, 0, 0, 0, 0, 0, 0xA0})) << "message order";
  EXPECT_EQ(timed.firstDelay, 250);
  EXPECT_EQ(timed.period, 1000);
  EXPECT_EQ(timed.priority, 3);
  const auto& plain = std::get<J1939Claimer::Config>(nodes[1].config);
  EXPECT_EQ(plain.name, (j1939::Name{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(plain.firstDelay, 0) << "default: claims at start";
  EXPECT_EQ(plain.period, 0);
  EXPECT_EQ(plain.priority, 6);
  // manual=1 has no field checked here; it shows up as a negative first delay, which keeps it
  // apart from the plain claimer's 0.
  EXPECT_LT(std::get<J1939Claimer::Config>(nodes[2].config).firstDelay, 0) << "only when told";
  const auto& silent = std::get<J1939ClaimRequester::Config>(nodes[3].config);
  EXPECT_EQ(silent.source, j1939::kNullAddress);
  EXPECT_EQ(silent.destination, j1939::kGlobal);
  EXPECT_LT(silent.firstDelay, 0);
  EXPECT_EQ(silent.period, 0);
  const auto& asking = std::get<J1939ClaimRequester::Config>(nodes[4].config);
  EXPECT_EQ(nodes[4].linkType, 8);
  EXPECT_EQ(asking.source, 0x33);
  EXPECT_EQ(asking.destination, 0x80);
  EXPECT_EQ(asking.firstDelay, 10);
  EXPECT_EQ(asking.period, 500);
}

// Covers J1708 responders with their PIDs, J1939 groups that repeat by themselves, and replays
// whose log comes through a caller-supplied reader.
TEST(SimVehicleFile, ReadsJ1708RespondersRepeatsAndReplays) {
  // Collects the paths the parser asks for. The reader captures it by reference, so it must
  // outlive the ParseVehicle call.
  std::vector<std::string> asked;
  VehicleSources sources;
  sources.folder = "/trucks";
  // Stands in for the disk and returns the same three-frame log for any path. The log mixes the
  // compact id#data form with the spaced form with a bracketed length, and its middle frame has an
  // 11-bit identifier, which a J1939 replay cannot use.
  sources.read = [&asked](const std::string& path) -> std::optional<std::string> {
    asked.push_back(path);
    return "(1.000000) can0 18FEF100#FF005800FFFFFFFF\n(1.5) can0 123#00\n"
           "(1.250000)  can0  0CF00400   [2]  F0 7D\n";
  };
  const VehicleParse parse = ParseVehicle(
      "j1708-responder 1 mid=128 delay=20\n"
      "  j1708-pid pid=84 data=6D\n"
      "  j1708-pid pid=0xBE data=A8 16\n"
      "  j1708-pid pid=237 data=03 31 56 39\n"
      "j1708-responder 1 mid=130 clear=1\n"
      "j1939-responder 3 source=0 dm3=1 reset-ack=nak\n"
      "  j1939-group pgn=65226 period=1000 first=300 data=04 FF 6F 00 12 03 61 00 0F 01\n"
      "  j1939-group pgn=65227 period=5000 data=00 FF 00 00 00 00 FF FF\n"
      "  j1939-group pgn=65260 data=31\n"
      "j1939-replay 3 file=logs/cruise.log speed=2.5 loop=1\n"
      "j1939-replay 8 file=/abs/cruise.log\n",
      sources);
  ASSERT_TRUE(parse.ok) << parse.errorLine << ": " << parse.error;
  const auto& nodes = parse.vehicle.nodes;
  ASSERT_EQ(nodes.size(), 5u);

  const auto& engine = std::get<J1708Responder::Config>(nodes[0].config);
  EXPECT_EQ(nodes[0].linkType, 1);
  EXPECT_EQ(engine.mid, 128);
  EXPECT_EQ(engine.answerDelay, 20);
  ASSERT_EQ(engine.pids.size(), 3u);
  // The three PIDs cover the three data shapes: 84 takes one byte, 190 (written 0xBE) takes two,
  // and 237 starts with its own count, 03, followed by exactly three bytes.
  EXPECT_EQ(testing::Hex(engine.pids.at(84)), "6D");
  EXPECT_EQ(testing::Hex(engine.pids.at(190)), "A8 16");
  EXPECT_EQ(testing::Hex(engine.pids.at(237)), "03 31 56 39");
  const auto& bare = std::get<J1708Responder::Config>(nodes[1].config);
  EXPECT_EQ(bare.answerDelay, 0) << "default";
  EXPECT_TRUE(bare.pids.empty());
  EXPECT_FALSE(engine.clearsCodes) << "default";
  EXPECT_TRUE(bare.clearsCodes);

  const auto& responder = std::get<J1939Responder::Config>(nodes[2].config);
  // Just the groups with a period get an entry here. 65260 has none, so there are two repeats but
  // three groups, and it is still held for requests.
  ASSERT_EQ(responder.repeats.size(), 2u);
  EXPECT_EQ(responder.repeats.at(65226).period, 1000);
  EXPECT_EQ(responder.repeats.at(65226).firstDelay, 300);
  EXPECT_EQ(responder.repeats.at(65227).firstDelay, -1) << "default: one period";
  EXPECT_EQ(responder.groups.size(), 3u);
  EXPECT_TRUE(responder.clearsOnDm3);
  // nak and ack are stored as the control byte of the acknowledgement, 1 and 0. Because ack is 0,
  // the field is optional: an empty one means no answer at all, which a plain number could not
  // express.
  EXPECT_EQ(responder.resetAck, std::optional<std::uint8_t>{1});
  const auto acking = ParseVehicle("j1939-responder 3 source=0 reset-ack=ack\n");
  ASSERT_TRUE(acking.ok);
  const auto& plainResponder = std::get<J1939Responder::Config>(acking.vehicle.nodes[0].config);
  EXPECT_EQ(plainResponder.resetAck, std::optional<std::uint8_t>{0});
  EXPECT_FALSE(plainResponder.clearsOnDm3) << "default";
  // The parse result is a temporary that lives until the end of this expression, so the value is
  // read in place. A reference kept from it, as plainResponder is kept from the named acking,
  // would dangle.
  EXPECT_FALSE(std::get<J1939Responder::Config>(
                   ParseVehicle("j1939-responder 3 source=0\n").vehicle.nodes[0].config)
                   .resetAck)
      << "default: silent";

  const auto& replay = std::get<J1939ReplayNode::Config>(nodes[3].config);
  EXPECT_EQ(replay.file, "logs/cruise.log");
  // Speed is held in thousandths as a whole number, so 2.5 becomes 2500.
  EXPECT_EQ(replay.speed, 2500);
  EXPECT_TRUE(replay.loop);
  ASSERT_NE(replay.frames, nullptr);
  // Two of the log's three lines survive; the 11-bit frame is dropped and counted in skippedLines
  // instead of failing the parse.
  ASSERT_EQ(replay.frames->size(), 2u);
  EXPECT_EQ((*replay.frames)[1].id, 0x0CF00400u);
  // Times are microseconds from the first kept frame: 1.250000 s less 1.000000 s is 250000.
  EXPECT_EQ((*replay.frames)[1].timeUs, 250000);
  EXPECT_EQ(replay.skippedLines, 1u) << "the 11-bit frame";
  const auto& plain = std::get<J1939ReplayNode::Config>(nodes[4].config);
  EXPECT_EQ(plain.speed, J1939ReplayNode::kNormalSpeed);
  EXPECT_FALSE(plain.loop);
  // The relative name is joined to the folder and the absolute one is used as it stands. Comparing
  // the whole list also checks that the reader is called once per replay line, in file order.
  EXPECT_EQ(asked, (std::vector<std::string>{"/trucks/logs/cruise.log", "/abs/cruise.log"}))
      << "relative to the vehicle file's folder";
}

// Builds n data bytes for the length cases below, as "01 " repeated, so the text ends in a space.
// ByteList(21) plus the MID makes 22 bytes, already more than the 21 a J1708 message may have.
std::string ByteList(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "01 ";
  return s;
}

// Runs a table of bad descriptions, each of which must be refused with the number of the line at
// fault, a reason, and no nodes.
TEST(SimVehicleFile, RefusesWithTheLineAtFault) {
  // A row should break one rule and satisfy the others, or it may pass for the wrong reason.
  // CounterWiderThan8Bytes supplies nine bytes so that 0-8 lies inside the data, and
  // PidAnswerTooLong starts with 13 hex, which is 19, matching the 19 bytes after it, so its count
  // is right and just the length is wrong.
  const struct {
    const char* name;
    // A std::string because some rows are assembled. LineTooLong puts kMaxVehicleLine characters
    // behind a #, after an otherwise valid recorder line, so comment text counts towards the
    // limit.
    std::string text;
    // Counted from 1. For a duplicate it is the repeated line, not the first one: GroupTwice
    // expects 3. For a group or PID without a fitting responder it is the group or PID line
    // itself.
    int line;
  } cases[] = {
      {"UnknownKind", "recorder 3\nthrottle 3\n", 2},
      {"NoNetwork", "recorder 48\n", 1},
      {"LinkTypeMissing", "recorder\n", 1},
      {"RequiredKeyMissing", "j1939-periodic 3 source=0 period=100 data=01\n", 1},
      {"DataMissing", "j1939-periodic 3 pgn=1 source=0 period=100\n", 1},
      {"NumberTooLarge", "j1939-periodic 3 pgn=0x40000 source=0 period=100 data=01\n", 1},
      {"NotANumber", "j1939-responder 3 source=0x1G\n", 1},
      {"PeriodZero", "j1708-periodic 1 mid=128 period=0 data=01\n", 1},
      {"UnknownKey", "j1939-responder 3 source=1 colour=2\n", 1},
      {"KeyTwice", "j1939-responder 3 source=1 source=2\n", 1},
      {"NotKeyValue", "j1939-responder 3 source\n", 1},
      {"BadDataByte", "j1939-periodic 3 pgn=1 source=0 period=100 data=01 2\n", 1},
      {"DataOnAResponder", "j1939-responder 3 source=1 data=01\n", 1},
      {"GroupWithoutResponder", "recorder 3\nj1939-group pgn=1 data=01\n", 2},
      {"GroupTwice",
       "j1939-responder 3 source=1\nj1939-group pgn=1 data=01\nj1939-group pgn=1 data=02\n", 3},
      {"J1708MessageTooLong", "j1708-periodic 1 mid=1 period=5 data=" + ByteList(21) + "\n", 1},
      {"LineTooLong", "recorder 3 # " + std::string(kMaxVehicleLine, 'x') + "\n", 1},
      {"BamGapBelowJ1939Minimum", "j1939-periodic 3 pgn=1 source=0 period=100 gap=20 data=01\n", 1},
      {"BamGapAboveJ1939Maximum", "j1939-responder 3 source=1 gap=201\n", 1},
      {"NoWindow", "recorder 3 address=1 window=0\n", 1},
      {"NoCtsIsAFlag", "recorder 3 nocts=2\n", 1},
      {"AddressTooLarge", "recorder 3 address=256\n", 1},
      {"SequenceTooLarge", "j1939-periodic 3 pgn=1 source=0 period=100 drop=256 data=01\n", 1},
      {"ClaimerWithoutName", "j1939-claimer 3 address=0x80\n", 1},
      {"NameTooShort", "j1939-claimer 3 address=0x80 name=00112233445566\n", 1},
      {"NameNotHex", "j1939-claimer 3 address=0x80 name=001122334455667G\n", 1},
      {"ClaimOfTheNullAddress", "j1939-claimer 3 address=254 name=0011223344556677\n", 1},
      {"ManualClaimerWithAPeriod",
       "j1939-claimer 3 address=1 name=0011223344556677 manual=1 period=100\n", 1},
      {"RequestToTheNullAddress", "j1939-requester 3 destination=254\n", 1},
      {"RequestFromTheGlobalAddress", "j1939-requester 3 source=255\n", 1},
      {"DataOnARequester", "j1939-requester 3 data=01\n", 1},
      {"CounterBeyondTheData", "j1939-periodic 3 pgn=1 source=0 period=1 counter=1-2 data=01 02\n",
       1},
      {"CounterWiderThan8Bytes",
       "j1939-periodic 3 pgn=1 source=0 period=1 counter=0-8 data=" + ByteList(9) + "\n", 1},
      {"CounterBackwards", "j1939-periodic 3 pgn=1 source=0 period=1 counter=2-1 data=01 02 03\n",
       1},
      {"CounterNotARange", "j1939-periodic 3 pgn=1 source=0 period=1 counter=a-b data=01 02\n", 1},
      {"CounterOnARecorder", "recorder 3 counter=0-1\n", 1},
      {"NoHistory", "recorder 3 history=0\n", 1},
      {"PidWithoutResponder", "j1708-periodic 1 mid=1 period=5 data=01\nj1708-pid pid=84 data=01\n",
       2},
      {"PidOfAJ1939Responder", "j1939-responder 3 source=1\nj1708-pid pid=84 data=01\n", 2},
      {"PidZeroIsTheRequest", "j1708-responder 1 mid=128\nj1708-pid pid=0 data=01\n", 2},
      {"PidOfTheEscape", "j1708-responder 1 mid=128\nj1708-pid pid=254 data=01\n", 2},
      {"OneBytePidWithTwo", "j1708-responder 1 mid=128\nj1708-pid pid=84 data=01 02\n", 2},
      {"TwoBytePidWithOne", "j1708-responder 1 mid=128\nj1708-pid pid=190 data=01\n", 2},
      {"CountNotTheDataLength", "j1708-responder 1 mid=128\nj1708-pid pid=237 data=03 01 02\n", 2},
      {"PidAnswerTooLong",
       "j1708-responder 1 mid=128\nj1708-pid pid=237 data=13 " + ByteList(19) + "\n", 2},
      {"PidTwice", "j1708-responder 1 mid=1\nj1708-pid pid=84 data=01\nj1708-pid pid=84 data=02\n",
       3},
      {"PidWithoutData", "j1708-responder 1 mid=128\nj1708-pid pid=84\n", 2},
      {"J1708ResponderOnCan", "j1708-responder 3 mid=128\n", 1},
      {"J1708ResponderWithoutMid", "j1708-responder 1 delay=5\n", 1},
      {"DataOnAJ1708Responder", "j1708-responder 1 mid=128 data=01\n", 1},
      {"RepeatFirstWithoutPeriod",
       "j1939-responder 3 source=1\nj1939-group pgn=1 first=5 data=01\n", 2},
      {"ResetAckNeitherAckNorNak", "j1939-responder 3 source=0 reset-ack=yes\n", 1},
      {"Dm3IsAFlag", "j1939-responder 3 source=0 dm3=2\n", 1},
      {"ClearIsAFlag", "j1708-responder 1 mid=128 clear=2\n", 1},
      {"ReplayOnJ1708", "j1939-replay 1 file=good.log\n", 1},
      {"ReplayWithoutFile", "j1939-replay 3 speed=2\n", 1},
      {"ReplayUnreadable", "recorder 3\nj1939-replay 3 file=missing.log\n", 2},
      {"ReplayWithoutExtendedFrames", "j1939-replay 3 file=standard.log\n", 1},
      {"ReplaySlowerThanRecorded", "j1939-replay 3 file=good.log speed=0.5\n", 1},
      {"ReplaySpeedAbove1000", "j1939-replay 3 file=good.log speed=1000.001\n", 1},
      {"ReplaySpeedFourDecimals", "j1939-replay 3 file=good.log speed=1.0001\n", 1},
      {"ReplaySpeedNotANumber", "j1939-replay 3 file=good.log speed=2x\n", 1},
      {"ReplaySpeedPointOnly", "j1939-replay 3 file=good.log speed=2.\n", 1},
      {"ReplayLoopIsAFlag", "j1939-replay 3 file=good.log loop=2\n", 1},
      {"ReplayUnknownKey", "j1939-replay 3 file=good.log pace=2\n", 1},
      {"DataOnAReplay", "j1939-replay 3 file=good.log data=01\n", 1},
  };
  // No folder is set, so the reader compares bare names as the rows write them. A row that tests
  // another replay key must name good.log, since an unknown file is refused on the same line and
  // would hide the rule under test.
  VehicleSources sources;
  sources.read = [](const std::string& path) -> std::optional<std::string> {
    if (path == "good.log") return "(0.0) can0 18FEF100#01\n";
    // This log can be read but holds 11-bit identifiers alone, so the refusal comes from having
    // nothing to replay, not from a read error.
    if (path == "standard.log") return "(0.0) can0 123#01\n(0.1) can0 7FF#02\n";
    // An empty optional is how a reader reports a file it cannot read; missing.log ends up here.
    return std::nullopt;
  };
  for (const auto& c : cases) {
    const VehicleParse parse = ParseVehicle(c.text, sources);
    // These are EXPECTs so that one bad row does not stop the rest, and each carries the row's
    // name to identify it.
    EXPECT_FALSE(parse.ok) << c.name;
    EXPECT_EQ(parse.errorLine, c.line) << c.name;
    EXPECT_FALSE(parse.error.empty()) << c.name;
    EXPECT_TRUE(parse.vehicle.nodes.empty()) << c.name;
  }
}

// Takes kTruck through the whole path: file on disk, parsed specs, live nodes, and an answer from
// the adapter.
TEST(SimVehicleFile, ADescribedVehicleDrivesTheAdapter) {
  qbx::testing::TempDir dir;
  qbx::testing::WriteFile(dir / "truck.txt", kTruck);
  const VehicleParse parse = LoadVehicleFile(dir / "truck.txt");
  ASSERT_TRUE(parse.ok) << parse.error;

  ClockedHarness c;
  c.h.Command(0x01, {3, 0x41, 0x58, 0x00, 0x00, 0x00});
  // With flagsA 0x90 instead of kAllFields, the answer below carries the link type, the mailbox
  // number and the data, without the timestamp and identifier fields seen when every field is on.
  c.h.Command(0x42, testing::CanLoad{.flagsA = 0x90}.Receive());
  EXPECT_EQ(c.h.Take(), (Frames{AckOf(0x01), AckOf(0x42, 0)}));
  for (const NodeSpec& nodeSpec : parse.vehicle.nodes) {
    // AttachNode returns a positive number for an attached node. Each node goes to the link type
    // of its own line, including the J1708 module on 1.
    EXPECT_GT(c.h.Engine().AttachNode(nodeSpec.linkType, MakeNode(nodeSpec)), 0);
  }
  c.Advance(100);
  // One frame is expected at 100 ms. The J1708 module sends from the start, but no mailbox was
  // opened for link type 1, and the responder has not been asked for anything.
  EXPECT_EQ(c.h.Take(), Frames{AnswerOf(0x04, "03 00 FF 10 27 FF FF FF FF FF")});

  EXPECT_FALSE(LoadVehicleFile(dir / "missing.txt").ok);
}

// Checks that LoadVehicleFile looks for a replay's log relative to the description file, so the
// result does not depend on the working directory.
TEST(SimVehicleFile, AReplayLogIsFoundBesideTheVehicleFile) {
  qbx::testing::TempDir dir;
  std::filesystem::create_directories(dir / "logs");
  qbx::testing::WriteFile(dir / "logs/cruise.log", "(7.5) can0 18FEF100#01\n");
  qbx::testing::WriteFile(dir / "truck.txt", "j1939-replay 3 file=logs/cruise.log\n");
  qbx::testing::WriteFile(dir / "broken.txt", "recorder 3\nj1939-replay 3 file=cruise.log\n");
  const VehicleParse parse = LoadVehicleFile(dir / "truck.txt");
  ASSERT_TRUE(parse.ok) << parse.error;
  EXPECT_EQ(std::get<J1939ReplayNode::Config>(parse.vehicle.nodes[0].config).frames->size(), 1u);
  const VehicleParse broken = LoadVehicleFile(dir / "broken.txt");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.errorLine, 2);
  // The message must name the log, since the line number alone does not tell which file could not
  // be opened.
  EXPECT_NE(broken.error.find("cruise.log"), std::string::npos) << broken.error;
}

// The demonstration truck answers what the diagnostics program asks for, and
// its variant for the claim fall-back is the same truck with a node on 249.
TEST(SimDemoTruck, AnswersTheProgramsRequestsAndItsVariantAddsANodeOn249) {
  // The test reads the demonstration files themselves, so editing either of them can make it fail.
  const std::string folder = QBX_SIM_VEHICLES_DIR;
  const VehicleParse truck = LoadVehicleFile(folder + "/demo_truck.txt");
  ASSERT_TRUE(truck.ok) << truck.errorLine << ": " << truck.error;

  // Everything the truck can supply is gathered first, across all its nodes, so the checks below
  // do not care which node holds a group.
  std::set<std::uint32_t> j1939;
  std::map<std::uint8_t, std::set<std::uint8_t>> j1587;  // MID -> PIDs held
  for (const NodeSpec& node : truck.vehicle.nodes) {
    if (const auto* r = std::get_if<J1939Responder::Config>(&node.config)) {
      for (const auto& [pgn, data] : r->groups) j1939.insert(pgn);
    } else if (const auto* p = std::get_if<PeriodicJ1939Node::Config>(&node.config)) {
      // A group sent periodically counts as available too, even if no responder holds it.
      j1939.insert(p->pgn);
    } else if (const auto* m = std::get_if<J1708Responder::Config>(&node.config)) {
      // Responders sharing a MID are merged into one set. A responder without PIDs adds no entry.
      for (const auto& [pid, data] : m->pids) j1587[m->mid].insert(pid);
    }
  }
  // The program's request lists.
  for (std::uint32_t pgn : {65260, 64965, 65242, 65259, 65226, 65227, 65255, 65253, 65244, 65217,
                            65248, 65257, 65276, 65266, 65101, 65203, 65209}) {
    // A PGN added to the program's requests has to be added to this list and to the truck; count()
    // on a set is 0 or 1.
    EXPECT_EQ(j1939.count(pgn), 1u) << "PGN " << pgn;
  }
  for (int pid : {194, 233, 234, 237, 243, 245, 244, 250, 182, 236,
                  96,  38,  184, 185, 246, 247, 235, 158, 167, 168}) {
    // operator[] creates an empty set for a MID the truck lacks, so an absent module is reported
    // PID by PID instead of throwing.
    EXPECT_EQ(j1587[128].count(static_cast<std::uint8_t>(pid)), 1u) << "PID " << pid;
  }
  // These two modules are held to a shorter list than MID 128: the same four PIDs for each.
  for (int mid : {130, 136}) {
    for (int pid : {194, 233, 234, 243}) {
      EXPECT_EQ(j1587[static_cast<std::uint8_t>(mid)].count(static_cast<std::uint8_t>(pid)), 1u)
          << "MID " << mid << " PID " << pid;
    }
  }

  const std::string text = qbx::testing::ReadFile(folder + "/demo_truck.txt");
  const std::string text249 = qbx::testing::ReadFile(folder + "/demo_truck_249.txt");
  ASSERT_GT(text249.size(), text.size());
  // The comparison is on raw text, comments and spacing included, so any edit to demo_truck.txt
  // must be copied into the variant, and additions to the variant belong after the shared part.
  EXPECT_EQ(text249.substr(0, text.size()), text) << "the same truck, lines added at the end";
  const VehicleParse with249 = ParseVehicle(text249);
  ASSERT_TRUE(with249.ok) << with249.errorLine << ": " << with249.error;
  // The added lines must amount to exactly one node, and the lookup below expects it to be the
  // last one.
  ASSERT_EQ(with249.vehicle.nodes.size(), truck.vehicle.nodes.size() + 1);
  const auto* claimer = std::get_if<J1939Claimer::Config>(&with249.vehicle.nodes.back().config);
  ASSERT_NE(claimer, nullptr);
  EXPECT_EQ(claimer->address, 249);
  // A NAME is a number whose most significant byte comes last; the lower wins.
  const j1939::Name program{0x00, 0x00, 0x60, 0x01, 0x00, 0x81, 0x00, 0x00};
  // Reverse iterators compare from byte 7 down, that is by numeric value. The program's NAME reads
  // 00 00 81 from that end, so a claimer reading 00 00 80 wins at the third byte, while one whose
  // last byte is A0 loses at the first. Equal NAMEs fail, as the comparison is strict.
  EXPECT_TRUE(std::lexicographical_compare(claimer->name.rbegin(), claimer->name.rend(),
                                           program.rbegin(), program.rend()))
      << "it keeps 249 against the diagnostics program";
}

}  // namespace
}  // namespace qbx::sim
