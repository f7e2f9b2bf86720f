#pragma once
// A vehicle described in a small text file: one node per line, attached to the
// network of a link type.
//
//   # comment; blank lines are skipped
//   j1939-periodic <link type> pgn=<n> source=<n> period=<ms> [priority=<n>]
//                  [destination=<n>] [first=<ms>] [gap=<ms>] [drop=<n>] [abort=<n>]
//                  [counter=<first>-<last>] data=<hex bytes...>
//   j1939-responder <link type> source=<n> [priority=<n>] [delay=<ms>] [nack=0|1]
//                  [gap=<ms>] [drop=<n>] [abort=<n>] [dm3=0|1] [reset-ack=ack|nak]
//   j1939-group pgn=<n> [period=<ms>] [first=<ms>] data=<hex bytes...>
//                                                (a group of the responder above)
//   j1708-periodic <link type> mid=<n> period=<ms> [priority=<n>] [first=<ms>]
//                  data=<hex bytes...>
//   recorder <link type> [address=<n>] [window=<n>] [hold=<ms>] [nocts=0|1] [abort=<n>]
//                  [history=<n>]
//   j1939-claimer <link type> address=<n> name=<16 hex digits> [priority=<n>]
//                  [first=<ms>] [period=<ms>] [manual=0|1]
//   j1939-requester <link type> [source=<n>] [destination=<n>] [priority=<n>]
//                  [first=<ms>] [period=<ms>]
//   j1708-responder <link type> mid=<n> [delay=<ms>] [clear=0|1]
//   j1708-pid pid=<n> data=<hex bytes...>         (a PID of the responder above)
//   j1939-replay <link type> file=<path> [speed=<factor>] [loop=0|1]
//
// Numbers are decimal or 0x-prefixed hexadecimal; data= comes last and takes
// the rest of the line as two-digit hexadecimal bytes separated by blanks.
// J1939 data of more than 8 bytes travels by transport session: BAM without a
// destination, connection mode to one. gap= spaces BAM frames (50-200 ms,
// default 50); drop= loses the first sending of that data packet; abort= ends
// the session at that packet. counter= writes the number of each firing (from
// 0, least significant byte first) into those data bytes. A responder's group
// with period= is also sent to all every period= ms (the first first= ms after
// the start, else one period), in turn with its answers (bus_nodes.h). With
// dm3=1 a DM3 request to it or to all empties the codes of its DM2 group;
// with reset-ack= it answers a Reset (PGN 56832) with that acknowledgement.
// A recorder collects every BAM; with
// address= it answers connection-mode transfers to that address, asking for window= packets per CTS
// (default 16) after holding the connection for hold= ms; nocts=1 leaves RTS unanswered, abort=
// aborts at that packet; it keeps the last history= messages (default 4096) and counts them all. A
// claimer (address_claim_nodes.h) claims address= (0-253) with name= (the 8 NAME bytes in message
// order, first byte least significant) first= ms after the start (default 0), again every period=
// ms when given; manual=1 claims only when told (qbxsim's claim command). A requester asks for
// Address Claimed from source= (default 254) of destination= (default 255) first= ms after the
// start, every period= ms; with neither only when told.
// A J1708 responder (j1708_responder.h) on the J1708 network answers a J1587
// request (PID 0, then the PID) for a PID of its j1708-pid lines (1-253) with
// its MID, the PID and the data, delay= ms later (default 0); the data is as
// on the wire: 1 byte for PIDs below 128, 2 up to 191, and for 192-253 the
// byte count first, then that many bytes; with clear=1 a PID 195 naming its
// MID empties its PID 194 (no code from then on).
// A replay (j1939_replay.h) puts the 29-bit frames of a candump log
// (can_log.h; file= relative to the vehicle file's folder) onto a CAN network
// at their recorded pace, speed= times faster (1 to 1000, up to 3 decimals;
// default 1), again and again with loop=1. The log is read with the vehicle
// file: a file that cannot be read, or holds no 29-bit frame, fails the
// vehicle file at the replay's line.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qbx/sim/address_claim_nodes.h"
#include "qbx/sim/bus_nodes.h"
#include "qbx/sim/j1708_responder.h"
#include "qbx/sim/j1939_replay.h"

namespace qbx::sim {

using RecorderSpec = RecordingNode::Config;

struct NodeSpec {
  std::uint8_t linkType = 0;
  std::variant<PeriodicJ1939Node::Config, J1939Responder::Config, PeriodicJ1708Node::Config,
               RecorderSpec, J1939Claimer::Config, J1939ClaimRequester::Config,
               J1708Responder::Config, J1939ReplayNode::Config>
      config;
};

struct VehicleDescription {
  std::vector<NodeSpec> nodes;
};

struct VehicleParse {
  bool ok = false;
  VehicleDescription vehicle;
  int errorLine = 0;  // 1-based; 0 with ok
  std::string error;
};

// Bounds that keep a described vehicle sane: what one file may ask of the
// simulator.
inline constexpr std::size_t kMaxVehicleNodes = 256;
inline constexpr std::size_t kMaxVehicleLine = 8192;
inline constexpr std::size_t kMaxJ1939Data = 1785;
inline constexpr std::size_t kMaxJ1708Data = 20;
inline constexpr std::int64_t kMaxVehiclePeriodMs = 3600000;
inline constexpr std::int64_t kMaxRecorderHistory = 1000000;
inline constexpr std::size_t kMaxReplayFileBytes = 64u << 20;

// Where the files a vehicle file names come from.
struct VehicleSources {
  // The folder relative file= paths start from; empty: the current folder.
  std::string folder;
  // Reads a whole file; nothing when it cannot be read or is larger than
  // kMaxReplayFileBytes. Unset: from disk.
  std::function<std::optional<std::string>(const std::string& path)> read;
};

VehicleParse ParseVehicle(std::string_view text, const VehicleSources& sources = {});
// Reads and parses a file (the files it names relative to its folder); a file
// that cannot be read is an error on line 0.
VehicleParse LoadVehicleFile(const std::string& path);

// The node a line describes, ready to attach (AdapterEngine::AttachNode with
// nodeSpec.linkType).
std::shared_ptr<BusNode> MakeNode(const NodeSpec& nodeSpec);

}  // namespace qbx::sim
