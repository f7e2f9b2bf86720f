#pragma once
// The heartbeat of a client that connected with HeartbeatFlag=1: a thread that
// asks the adapter for its timer whenever the client has seen no traffic for a
// second, marks the client faulty when the adapter stops answering, and has
// the adapter's device contexts set up again when its timer shows it was
// restarted. An adapter that answers again with its timer run on was only
// mute: it kept what it held, and the fault ends without a rebuild. A link
// that stays mute for kReopenAfter, or that the driver reports gone, is
// opened again and set up anew.
//
// A rebuild works on the adapter, not on one client: the adapter lost what it
// held for every context that reaches it. So each of those contexts gets its
// data link, standing mailboxes, receive mailboxes and address claims again,
// once per detected reset however many heartbeats saw it, and the fault of
// their clients clears (or, when the rebuild fails, stays) for all of them
// together.
//
// Locks: the rebuild holds the detecting client's send lock and the context
// list's lock (nothing opens or goes meanwhile) across its driver calls, and
// takes the higher ones only for memory work. The timer query holds nothing
// but a pin on the client's context. The thread waits on its client's
// condition, which StopHeartbeat signals, and is joined, never abandoned.
#include <atomic>
#include <cstdint>

#include "qbx/platform/clock.h"

namespace qbx::rp1210 {

struct AdapterLine;
struct ClientRecord;
struct DeviceContext;

inline constexpr plat::Millis kHeartbeatCycle = 200;
// The adapter is questioned once the client has been quiet this long.
inline constexpr plat::Millis kHeartbeatQuiet = 1000;
// How long a rebuild waits for a send of its client to get out of the way.
inline constexpr plat::Millis kRebuildSendWait = 1000;
// How long the adapter may leave the timer question unanswered before its
// link is taken for dead and opened again. An adapter that is only mute for
// a while keeps its timer, data links and mailboxes, and a new open would
// have them all set up again, losing the traffic meanwhile. A link the driver
// reports gone is opened again at once.
inline constexpr plat::Millis kReopenAfter = 5000;
// How far the adapter's timer may fall behind the PC's clock between two
// readings without counting as restarted: this much, plus a share (1/64) of
// the time between them for the two clocks' drift.
inline constexpr plat::Millis kRestartTolerance = 500;
inline constexpr plat::Millis kRestartDriftShare = 64;
// A delivered message's timestamp older than this (PC time) is not compared.
inline constexpr std::uint32_t kStampHorizon = 1u << 30;

// Starts the heartbeat thread of a connected client (call once its record is
// complete); false when no thread can be started.
bool StartHeartbeat(ClientRecord& client);
// Ends the client's heartbeat thread, whatever the library-wide switch says
// now, and joins it; nothing when it has none. Not from the thread itself.
void StopHeartbeat(ClientRecord& client);

// Sets up again what the adapter of `line` lost for every open context that
// reaches it, unless a rebuild succeeded since the caller read
// line.rebuilds as `seenRebuilds` (that one covered it, and the asking
// client's fault is cleared): 0, or the error of the step that failed. With
// `reopen` (the adapter did not answer) the adapter is closed and opened
// again first. Clears the fault of the contexts' clients on success; marks
// the ones with a heartbeat faulty on failure. The caller holds at most a
// send lock.
short RebuildAdapterContexts(AdapterLine& line, std::uint64_t seenRebuilds, bool reopen,
                             ClientRecord& asking);

// Notes the adapter timestamp of a message the adapter delivered on `line`,
// and the tick count at its arrival
// (driver receive thread; no lock).
void NoteAdapterStamp(AdapterLine& line, std::uint32_t timestamp, std::uint32_t tick);

// Steps of a rebuild that belong to other paths: the context's receive
// mailboxes (pass-all and filters of its clients), then its protected
// addresses. Each answers 0 or an RP1210 error; called with the context
// list's lock held, after the data link and the standing mailboxes are back.
short ReloadReceiveMailboxes(DeviceContext& ctx);
short ReclaimAddresses(DeviceContext& ctx);

// HeartbeatFlag as the last connect read it.
std::atomic<bool>& HeartbeatSwitch();

}  // namespace qbx::rp1210
