#pragma once
// The transmit path: RP1210_SendMessage, the context's transmit queue and its
// turn on the context's worker, and the completions the driver reports.
//
// One message per context is with the adapter at a time. The worker marks the
// queue's head busy under the context lock, releases the lock for the driver
// call (gate and adapter lock only), and re-takes it to apply the result; a
// completion may have arrived meanwhile. Below interface level 5 messages go
// through the context's standing transmit mailboxes; from level 5 on each one
// loads a one-shot mailbox. J1939 messages of more than 8 data bytes always
// load a one-shot mailbox of the adapter's own transport.
//
// Each message keeps its own status and its own completion wait, and names
// the mailbox and the hand-off (generation) it went out with, so a completion
// or data-link event of another mailbox, or a late one of a message already
// given up, touches nothing. One-shot mailboxes carry the generation in the
// high bits of their user value, beside the context's id.
//
// Record callbacks (a message's end, the next one's acceptance) are collected
// under the context lock and run once it is released; window notifications
// are posted after every lock and pin is released.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "formats.h"
#include "lock_rank.h"
#include "qbx/driver/driver_records.h"
#include "qbx/platform/clock.h"
#include "transmit_plan.h"

namespace qbx::rp1210 {

class ContextWorker;
struct ClientRecord;
struct ContextCore;
struct DeviceContext;
class TransmitReports;

// The documented waits of a send.
inline constexpr plat::Millis kSendLockWait = 250;
inline constexpr plat::Millis kAcceptWait = 1000;
// How long a message may be with the adapter before it counts as not sent
// (142): this, plus kTransportPacketTime per packet of a J1939 transport
// message (the slowest broadcast pacing).
inline constexpr plat::Millis kCompletionBound = 5000;
inline constexpr plat::Millis kTransportPacketTime = 200;
// A blocked sender outlasts the queue's own bound by this much, so it
// normally reports the queue's verdict rather than its own time-out.
inline constexpr plat::Millis kSenderGrace = 1000;
// Pause before a one-shot load that found no free mailbox is tried again.
inline constexpr plat::Millis kNoMailboxBackoff = 20;

enum class MessageState { kQueued, kBusy, kDone };

// One queued message. The queue owns it; a blocked sender shares it for its
// wait, so a record taken out of the queue meanwhile stays valid.
struct MessageRecord {
  // Fixed once queued.
  DeviceContext* context = nullptr;
  std::vector<std::uint8_t> message;  // as given to RP1210_SendMessage
  bool notify = false;
  bool echo = false;  // the client's echo switch at the send
  bool block = false;
  std::uint8_t sequence = 0;
  // An address-claim message of the library: it goes right after the message
  // with the adapter, and below interface level 5 through the standing claim
  // mailbox.
  bool claim = false;
  // The library's own messages (address-claim answers): run with no lock held.
  std::function<void(MessageRecord&)> onDone;
  std::function<void(MessageRecord&)> onAccepted;

  // Under the context lock.
  // The sending client, pinned while the message links to it: until it ends,
  // or is dropped, or its client goes. The pin goes to the message's reports.
  ClientRecord* client = nullptr;
  MessageState state = MessageState::kQueued;
  bool accepted = false;  // the next to go: the messages before it ended
  bool removed = false;   // taken out of the queue before it went
  bool settled = false;   // ended and reported (echo queued, client told)
  int status = 0;         // 0 sent, 142 not sent, 159 data-link error
  std::uint32_t adapterTimestamp = 0;
  driver::MailBoxRecord* mailbox = nullptr;  // the mailbox it went out on, once known
  std::uint32_t generation = 0;              // the hand-off it went out with
  bool standing = false;                     // through a standing mailbox
  int attempts = 0;
  plat::Millis queuedDeadline = 0;  // a sender gives up waiting for its hand-off by then
  plat::Millis deadline = 0;        // busy: the completion is due; retrying: the last try
  plat::Millis retryAt = 0;
  plat::Millis retryUntil = 0;
  // Signalled (context lock) when the record changes state or its sender
  // must look again (disconnect, hardware fault, release).
  std::condition_variable changed;
};

// How long a message may be with the adapter.
plat::Millis CompletionBound(ProtocolKind kind, std::size_t messageLength);

// The user value of a one-shot transmit mailbox: the context's id, and the
// hand-off's generation above it.
inline constexpr int kGenerationShift = 40;
inline constexpr std::uint32_t kGenerationMask = 0xFFFFFF;
void* TransmitUserValue(std::uint64_t contextId, std::uint32_t generation);
struct TransmitTag {
  std::uint64_t contextId = 0;
  std::uint32_t generation = 0;  // 0: a standing mailbox's
};
TransmitTag DecodeTransmitUserValue(const void* userValue);

// The library-wide sequence number of the next accepted send: 2 to 126, then
// 1 and on; 127 is never used.
std::uint8_t NextSequenceNumber();
// The counter itself, 1 when the library loads (tests set it).
std::atomic<std::uint8_t>& SequenceCounter();

// RP1210_SendMessage.
short SendClientMessage(short clientId, const char* message, short length, short notify,
                        short block);

// A completion (status 0) or data-link error (159) the driver reported for a
// transmit mailbox; on the driver's receive thread.
void HandleTransmitEvent(driver::MailBoxRecord* mailbox, int status);

// Wakes the client's blocked senders after its hardware fault was set: they
// answer 142.
void WakeClientSenders(ClientRecord& client);

// The transmit queue of one device context. Its memory is guarded by the
// context lock.
class TransmitQueue {
 public:
  TransmitQueue(ContextCore& ctx, ContextWorker& worker) : ctx_(ctx), worker_(worker) {}
  TransmitQueue(const TransmitQueue&) = delete;
  TransmitQueue& operator=(const TransmitQueue&) = delete;

  // Queues a client's message and waits as its send asks. The result of
  // RP1210_SendMessage from the queue on.
  short Send(ClientRecord& client, std::shared_ptr<MessageRecord> record);

  // The worker's turn (ContextWorker::Service).
  plat::Millis Service(RankedLock& lock);

  // A driver report for the message with the adapter, if it names it.
  void OnMailboxEvent(const driver::MailBoxRecord* mailbox, std::uint32_t generation, int status,
                      std::uint32_t timestamp, TransmitReports& reports);

  // A disconnect: the client's messages not yet handed over are dropped, the
  // one with the adapter ends without it; its blocked senders wake.
  void DetachClient(ClientRecord& client);
  // Wakes the client's blocked senders (a hardware fault was found).
  void WakeSenders(ClientRecord& client);

  // Queues one of the library's address-claim messages right after the
  // message with the adapter and the claim messages queued before it: 0, 133
  // (no memory) or 142 (the context is going). Memory work only: callable
  // from a driver callback.
  short QueueClaim(std::shared_ptr<MessageRecord> record);
  // Takes a message that has not gone to the adapter yet out of the queue.
  void Withdraw(const std::shared_ptr<MessageRecord>& record);
  // The client's messages not yet with the adapter end with status (their
  // senders and notifications get it); the one with the adapter goes on.
  void EndClientMessages(ClientRecord& client, int status, TransmitReports& reports);
  // The adapter lost what it held (it restarted, or its link was opened
  // anew): the message with it ends as not sent at the worker's next turn
  // rather than at its bound, and those behind it go on.
  void AdapterLost();
  // The context's release, after its worker stopped: every message left ends
  // as not sent.
  void Shutdown();

  // Messages queued or with the adapter (inspection).
  std::size_t Pending();

 private:
  short WaitAccepted(ClientRecord& client, const std::shared_ptr<MessageRecord>& record);
  short WaitDone(ClientRecord& client, const std::shared_ptr<MessageRecord>& record);
  bool Woken(const ClientRecord& client) const;
  TransmitTarget Target() const;
  // Context lock held: ends the messages that are overdue or cannot go, and
  // readies the head for its hand-off. The message to hand over with its
  // plan, or nullptr with next set to when to look again.
  std::shared_ptr<MessageRecord> NextToSendLocked(TransmitPlan& plan, plat::Millis& next,
                                                  TransmitReports& reports);
  void MarkBusyLocked(MessageRecord& head, TransmitPlan& plan, plat::Millis now);
  std::int32_t Transmit(TransmitPlan& plan);
  void Apply(const std::shared_ptr<MessageRecord>& record, std::uint32_t generation,
             const TransmitPlan& plan, std::int32_t result, TransmitReports& reports);
  // Ends a message: its status, its reports (when report), the next one's turn.
  void FinishLocked(const std::shared_ptr<MessageRecord>& record, int status,
                    TransmitReports& reports, bool report = true);
  // Takes a message that has not gone out of the queue.
  void RemoveLocked(const std::shared_ptr<MessageRecord>& record, TransmitReports& reports);
  void AcceptHeadLocked(TransmitReports& reports);
  std::uint32_t NextGeneration();

  ContextCore& ctx_;
  ContextWorker& worker_;
  std::deque<std::shared_ptr<MessageRecord>> queue_;  // context lock
  std::uint32_t generation_ = 0;                      // context lock
};

// Reports collected under the context lock, run and posted after it.
class TransmitReports {
 public:
  TransmitReports() = default;
  TransmitReports(const TransmitReports&) = delete;
  TransmitReports& operator=(const TransmitReports&) = delete;
  ~TransmitReports() {
    if (!Empty()) Finish();
  }

  bool Empty() const {
    return done_.empty() && accepted_.empty() && unpins_.empty() && posts_.empty();
  }
  // A message ended; client: its sender's pin, or nullptr. report: its
  // callbacks run (a single frame nobody follows has none).
  void AddDone(std::shared_ptr<MessageRecord> record, ClientRecord* client, bool report = true);
  void AddAccepted(std::shared_ptr<MessageRecord> record);
  // A client pin to release.
  void AddUnpin(ClientRecord* client);
  // Runs the record callbacks and releases the client pins (no lock held).
  void Run();
  // Posts the window notifications (no lock and no pin held; the calling
  // thread's receive batch is settled first).
  void Post();

 private:
  void Finish();
  struct Done {
    std::shared_ptr<MessageRecord> record;
    ClientRecord* client;
    bool report;
  };
  struct WindowPost {
    std::uintptr_t window;
    unsigned message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
  };
  void Report(ClientRecord& client, const MessageRecord& record);

  std::vector<Done> done_;
  std::vector<std::shared_ptr<MessageRecord>> accepted_;
  std::vector<ClientRecord*> unpins_;
  std::vector<WindowPost> posts_;
};

}  // namespace qbx::rp1210
