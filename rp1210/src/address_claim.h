#pragma once
// J1939 address claims: command 19, one claim object per J1939 device context
// with an entry per held address, the Address Claimed messages, and the
// monitor that answers requests for them and defends or yields held addresses.
//
// Threads. Claims and releases run on application threads (command 19,
// disconnect, rebuild). The monitor runs on the driver's receive thread for
// every J1939 message before the clients get it: it does memory work only.
// Answers and defences are queued as claim messages, which the context's
// worker sends right after the message with the adapter; the unload of a lost
// address's transport mailboxes is a job for the worker too.
//
// Locks. The claim list lock (the objects, and what each client holds) comes
// before an object's lock (its entries, the claim in progress, the answer
// chain); both are for memory work only and may be taken on the receive
// thread. Mailbox loads and unloads happen with neither held. One claim or
// release of an object runs at a time (its turn, a flag under its lock that a
// claim waits for, woken when its client disconnects).
//
// Lifetimes. An object is counted by the clients that use it and by every
// claim in progress; the last count takes it out of the list and unloads its
// mailboxes. Its memory is shared with whatever still looks at it (a monitor
// in progress, the answer chain's callbacks), which then finds it closed.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "claim_messages.h"
#include "formats.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/window_message.h"
#include "qbx/rp1210/rp1210_api.h"
#include "transmit_path.h"

namespace qbx::rp1210 {

struct ClientRecord;
struct DeviceContext;

// The documented waits of a claim: for its message to go out (wait flag 0),
// then for a contending claim.
inline constexpr plat::Millis kClaimSentWait = 550;
inline constexpr plat::Millis kContentionWatch = 250;

// Command 19 with ProtectAddressData on ctx, the client's context: 0, 133,
// 136, 142, 144, 146, 148 or 152. The caller holds the client's command lock
// and pins on the client and ctx; the client's sends go on meanwhile.
short ProtectAddressCommand(ClientRecord& client, DeviceContext& ctx, const std::uint8_t* data,
                            short length);

// What a client held, for a rebuild that claims it again elsewhere.
struct KeptClaim {
  bool held = false;
  std::uint8_t address = 0;
  J1939Name name{};
};
// Releases the client's address and its share of the claim object
// (disconnect, release by address 255, rebuild): what it held.
KeptClaim ReleaseClientClaim(ClientRecord& client);
// Claims a kept address again on the client's (new) context, without waiting
// for the message to go out: 0 or the claim's error. Send lock held.
short ClaimAgain(ClientRecord& client, const KeptClaim& kept);
// A disconnect: a claim of the client that waits now gives up.
void WakeClaimWaits(ClientRecord& client);

// What the monitor leaves for after its locks (the reports of messages it
// ended) and after every pin (window notifications).
class ClaimNotices {
 public:
  ClaimNotices() = default;
  ClaimNotices(const ClaimNotices&) = delete;
  ClaimNotices& operator=(const ClaimNotices&) = delete;

  TransmitReports& Reports() { return reports_; }
  void AddPost(plat::WindowHandle window, unsigned message, std::uintptr_t wParam,
               std::intptr_t lParam);
  bool Empty() const { return reports_.Empty() && posts_.empty(); }
  // With no lock held.
  void RunReports() {
    if (!reports_.Empty()) reports_.Run();
  }
  // With no lock and no pin held (the calling thread's receive batch is
  // settled first when there is anything to post).
  void Send() {
    if (!Empty()) SendNow();
  }

 private:
  void SendNow();
  struct Post {
    plat::WindowHandle window;
    unsigned message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
  };
  TransmitReports reports_;
  std::vector<Post> posts_;
};

// Whether a read message (echo-off layout) received on a context of kind may
// be a request for Address Claimed or an Address Claimed: the monitor looks at
// no other, so the receive path asks this first, for every message.
inline bool MayConcernClaims(ProtocolKind kind, std::span<const std::uint8_t> message) {
  if (!IsJ1939(kind) || message.size() < static_cast<std::size_t>(kJ1939RxHeaderLength)) {
    return false;
  }
  const std::uint8_t format = message[kJ1939RxPgnOffset + 1];
  return format == kRequestFormat || format == kAddressClaimedFormat;
}

// A read message (echo-off layout) received on ctx, before the clients get
// it. On the driver's receive thread, with the context pinned and no lock held.
void MonitorAddressClaims(DeviceContext& ctx, std::span<const std::uint8_t> message,
                          ClaimNotices& notices);

// After the adapter lost its state and the context was set up again: every
// held address of ctx is announced again. 0, or 142 when the context goes.
short AnnounceHeldAddresses(DeviceContext& ctx);

// Inspection for tests: the entries of ctx's claim object, in order.
struct ClaimEntryInfo {
  short clientId = 0;
  std::uint8_t address = 0;
  bool active = false;
};
std::vector<ClaimEntryInfo> ClaimEntriesOf(const DeviceContext& ctx);
// Claim objects open in the library.
int OpenClaimObjects();

}  // namespace qbx::rp1210
