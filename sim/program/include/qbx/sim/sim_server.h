#pragma once
// The simulator program: serves its adapters until stopped, and takes
// commands on a control socket (a Unix stream socket, one command per line,
// one reply line each):
//   list                          ok <name>:<kind>:<attached|detached>:<open|closed> ...
//   detach <name>                 the device leaves its transport (a removal)
//   attach <name>                 it comes back (an arrival)
//   reattach <name> <ms>          detach now, attach after ms
//   silence <name>                the adapter falls dead with its device plugged
//                                 in or its cable in (USB: OUT transfers taken
//                                 and dropped, nothing IN; serial: no bytes, no
//                                 answers, lines frozen); its timer, mailboxes
//                                 and vehicle go on; attach revives it
//   reset-adapter <name>          the adapter restarts as after a power cycle, the
//                                 PC's link kept: timer from 0, no data links or
//                                 mailboxes (not counted by resets)
//   ignore-dtr <name> [<n>]       a DSR/DTR adapter misses the PC's next n DTR
//                                 requests (default 1), as a busy one would
//   frames <name> <code>          ok <number of PC frames of that code received>
//   resets <name>                 ok <number of resets the driver asked for>
//   emit <name> <type> <code> [<hex byte>...]   an adapter frame to the driver
//   recorded <name> [sent]        ok <messages its recorder nodes heard (only those
//                                 the adapter sent)> [replay-skipped=<lines of its
//                                 j1939-replay logs that were no 29-bit frame>]
//                                 [net=<n> id=<hex> data=<hex> of the last one]
//   recorded <name> sent file=<path>
//                                 writes every message of the adapter's own that
//                                 its recorder nodes keep in their histories, once
//                                 each, in the order they went onto the bus, one
//                                 line each: net=<n> id=<hex> data=<hex> (J1708:
//                                 MID first); ok <lines written>. A path without
//                                 blanks; the histories are bounded (history=)
//   fired <name>                  ok [<node>:<times it sent>]... of each
//                                 j1939-periodic node (place among the lines)
//   reassembled <name> [<pgn>]    ok <J1939 messages transport sessions brought its
//                                 recorder nodes (of that PGN only when given,
//                                 counted in the kept history)>
//                                 [net=<n> id=<hex> kind=<bam|cm> dest=<n>
//                                 data=<hex> of the last one]
//   claims <name>                 ok <Address Claimed messages its claimers and
//                                 requesters heard> [<source>:<destination>:<NAME>]
//                                 of the last 32, oldest first (addresses two hex
//                                 digits, the NAME's 8 bytes in message order;
//                                 a Cannot Claim comes from fe)
//   claim <name> <node>           that j1939-claimer (its place among the vehicle's
//                                 node lines, from 1) claims its address now
//   request <name> <destination>  the vehicle's first j1939-requester asks for
//                                 Address Claimed now (255: of all)
//   transport-faults <name> [drop=<n>] [abort=<n>] [nocts=0|1]
//                                 faults of the adapter's own J1939 transport
//                                 sessions from now on (none: cleared)
//   loader <name>                 ok <firmware|loader> erases=<n> writes=<n> runs=<n>
//                                 stamp=<valid|invalid>: which program runs, the
//                                 loader's erase, write and run commands so far
//                                 and whether the flash holds a valid stamp
//   flash <name> <file>           ok <bytes>: the whole flash (0x80000 bytes)
//                                 written to the file
//   loader-log <name>             ok <commands so far> [<command>]... the last 32,
//                                 each cut to 16 characters ("(prompt)" for "\r")
//   loader-faults <name> [upper=0|1] [nochecksum=0|1] [noerase=0|1]
//                 [unstamped=0|1] [stuck=<address>] [drop=<c>[:<skip>]]
//                 [late=<c>:<ms>] [split=<c>:<ms>] [corrupt=<c>]
//                 [wrong-address=<c>]
//                                 the loader's faults from now on (none: cleared);
//                                 <c> is the command's first character, p for
//                                 the prompt
//   stop                          ok, then the program ends
// Numbers are decimal or 0x-prefixed. Errors answer "error <text>".
// Signals: SIGTERM and SIGINT stop it, SIGUSR1 detaches every adapter, SIGUSR2
// attaches them again.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qbx/platform/sync.h"
#include "qbx/sim/serial_served_adapter.h"
#include "qbx/sim/served_adapter.h"
#include "qbx/sim/usb_served_adapter.h"

namespace qbx::sim {

struct SimOptions {
  std::vector<UsbAdapterOptions> usb;
  std::vector<SerialServedOptions> serial;
  // Empty: <Windows directory>/qbxsim.ctl.
  std::string controlPath;
  // What loading the vehicle file found worth telling, one line each (the
  // program writes them to its log).
  std::vector<std::string> notes;
};

// Command line:
//   qbxsim [--usb <name>[:pid=<n>][:loader-pid=<n>]]...
//          [--serial COM<n>:<rts|dsr|industrial>]...
//          [--vehicle <file>] [--version <text>] [--reset-absence <ms>]
//          [--control <path>] [--loader-version <text>] [--flash <file>]
//          [--in-loader] [--run-unstamped] [--pace]
// --serial serves an adapter on the virtual serial port COMn with the RTS/CTS
// or the DSR/DTR line discipline, or the industrial kind (text commands at
// 115200, no frames); it is named "COM<n>". --vehicle and
// --version apply to every adapter, --reset-absence to the USB ones; with no
// --usb and no --serial one USB adapter "qbx0" is served. A USB adapter's
// loader re-enumerates under loader-pid when given. --loader-version sets the
// loader's version answer, --flash the flash at the start (a file of up to
// 0x80000 bytes, from address 0), --in-loader starts the adapters in their
// loader, --run-unstamped lets "!" start the firmware without a valid stamp,
// --pace gives the serial adapters' bytes their line time (10 bits each). Nothing on error,
// which says why. (The program itself also takes --exit-with-parent first: it then ends when the
// thread that started it does.)
std::optional<SimOptions> ParseSimArguments(const std::vector<std::string>& args,
                                            std::string& error);
std::string SimUsage();

// The control socket's path with the Windows directory in force.
std::string DefaultControlPath();

class SimServer {
 public:
  explicit SimServer(SimOptions options);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Starts every adapter and listens on the control socket.
  bool Start(std::string& error);
  // Serves the control socket (and the signals of signalFd, a signalfd, when
  // not -1) until RequestStop or a "stop" command; then stops the adapters.
  void Run(int signalFd = -1);
  // From any thread (async-signal-safe).
  void RequestStop();

  // One control command, its reply line without the line end.
  std::string Execute(std::string_view line);

  ServedAdapter* Find(std::string_view name);
  const std::string& ControlPath() const { return controlPath_; }

 private:
  struct Client;
  struct Command;
  struct Verb;
  // A verb's reply line; nothing when its words do not fit it.
  using Answer = std::optional<std::string>;
  static const Verb* FindVerb(std::string_view name);
  Answer OnList(const Command& c);
  Answer OnStop(const Command& c);
  Answer OnDetach(const Command& c);
  Answer OnAttach(const Command& c);
  Answer OnReattach(const Command& c);
  Answer OnSilence(const Command& c);
  Answer OnIgnoreDtr(const Command& c);
  Answer OnResetAdapter(const Command& c);
  Answer OnFrames(const Command& c);
  Answer OnResets(const Command& c);
  Answer OnEmit(const Command& c);
  Answer OnRecorded(const Command& c);
  Answer WriteRecordedSent(const Command& c, const std::string& path);
  Answer OnFired(const Command& c);
  Answer OnReassembled(const Command& c);
  Answer OnClaims(const Command& c);
  Answer OnClaim(const Command& c);
  Answer OnRequest(const Command& c);
  Answer OnTransportFaults(const Command& c);
  Answer OnLoader(const Command& c);
  Answer OnFlash(const Command& c);
  Answer OnLoaderLog(const Command& c);
  Answer OnLoaderFaults(const Command& c);

  void Accept();
  bool ServeClient(Client& client);
  void HandleSignal(int signalFd);

  std::vector<std::unique_ptr<ServedAdapter>> adapters_;
  std::string controlPath_;
  int listener_ = -1;
  std::vector<std::unique_ptr<Client>> clients_;
  plat::WakeUp stop_;
  std::atomic<bool> stopAsked_{false};
};

}  // namespace qbx::sim
