#pragma once
// A vehicle described in a small text file: one node per line, attached to the
// network of a link type.
//
//   # comment; blank lines are skipped
//   j1939-periodic <link type> pgn=<n> source=<n> period=<ms> [priority=<n>]
//                  [destination=<n>] [first=<ms>] [gap=<ms>] [drop=<n>] [abort=<n>]
//                  [counter=<first>-<last>] data=<hex bytes...>
//   j1939-responder <link type> source=<n> [priority=<n>] [delay=<ms>] [nack=0|1]
//                  [gap=<ms>] [drop=<n>] [abort=<n>]
//   j1939-group pgn=<n> data=<hex bytes...>      (a group of the responder above)
//   j1708-periodic <link type> mid=<n> period=<ms> [priority=<n>] [first=<ms>]
//                  data=<hex bytes...>
//   recorder <link type> [address=<n>] [window=<n>] [hold=<ms>] [nocts=0|1] [abort=<n>]
//                  [history=<n>]
//   j1939-claimer <link type> address=<n> name=<16 hex digits> [priority=<n>]
//                  [first=<ms>] [period=<ms>] [manual=0|1]
//   j1939-requester <link type> [source=<n>] [destination=<n>] [priority=<n>]
//                  [first=<ms>] [period=<ms>]
//
// Numbers are decimal or 0x-prefixed hexadecimal; data= comes last and takes
// the rest of the line as two-digit hexadecimal bytes separated by blanks.
// J1939 data of more than 8 bytes travels by transport session: BAM without a
// destination, connection mode to one. gap= spaces BAM frames (50-200 ms,
// default 50); drop= loses the first sending of that data packet; abort= ends
// the session at that packet. counter= writes the number of each firing (from
// 0, least significant byte first) into those data bytes. A recorder collects every BAM; with
// address= it answers connection-mode transfers to that address, asking for window= packets per CTS
// (default 16) after holding the connection for hold= ms; nocts=1 leaves RTS unanswered, abort=
// aborts at that packet; it keeps the last history= messages (default 4096) and counts them all. A
// claimer (address_claim_nodes.h) claims address= (0-253) with name= (the 8 NAME bytes in message
// order, first byte least significant) first= ms after the start (default 0), again every period=
// ms when given; manual=1 claims only when told (qbxsim's claim command). A requester asks for
// Address Claimed from source= (default 254) of destination= (default 255) first= ms after the
// start, every period= ms; with neither only when told.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qbx/sim/address_claim_nodes.h"
#include "qbx/sim/bus_nodes.h"

namespace qbx::sim {

using RecorderSpec = RecordingNode::Config;

struct NodeSpec {
  std::uint8_t linkType = 0;
  std::variant<PeriodicJ1939Node::Config, J1939Responder::Config, PeriodicJ1708Node::Config,
               RecorderSpec, J1939Claimer::Config, J1939ClaimRequester::Config>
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

VehicleParse ParseVehicle(std::string_view text);
// Reads and parses a file; a file that cannot be read is an error on line 0.
VehicleParse LoadVehicleFile(const std::string& path);

// The node a line describes, ready to attach (AdapterEngine::AttachNode with
// nodeSpec.linkType).
std::shared_ptr<BusNode> MakeNode(const NodeSpec& nodeSpec);

}  // namespace qbx::sim
