#pragma once
// The per-link block: everything the core knows about one adapter. Written by the
// callers' threads (commands) and by the transport's receive thread (decoder).
// Flags, small answers and callbacks are atomics; the answer areas are guarded by
// a short lock; the mailbox records are shared as the interface defines (callers
// hold their addresses), so they stay plain packed records.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "qbx/driver/ack_flags.h"
#include "qbx/driver/adapter_transport.h"
#include "qbx/driver/driver_records.h"
#include "qbx/driver/library_config.h"
#include "qbx/driver/link_types.h"
#include "qbx/driver/status.h"
#include "qbx/platform/sync.h"

namespace qbx::driver {

// A mailbox table: the records of one link type (or family) and direction,
// indexed by the adapter's mailbox number.
using MailBoxTable = std::array<MailBoxRecord, kMailBoxesPerTable>;
using MailBoxTableExt = std::array<MailBoxRecordExt, kMailBoxesPerTable>;

inline constexpr std::size_t kVersionTextSize = 160;
inline constexpr std::size_t kWirelessTextSize = 160;
inline constexpr std::size_t kSerialNumberSize = 6;
inline constexpr std::size_t kDataLinkStatusSize = 7;
inline constexpr std::uint16_t kNoMailBoxNumber = 255;

// The answers of the query commands, each with its area, flag, event and lock.
enum class AnswerKind : std::uint8_t {
  kSerialNumber,
  kBufferData,
  kVersion,
  kWireless,
  kChecksum,
  kTimerValue,
  kVoltage,
  kReceive,  // mailbox data and ReceiveMailBox answers
  kDataLink,
};
inline constexpr int kAnswerKindCount = static_cast<int>(AnswerKind::kDataLink) + 1;

// Synchronisation objects of a link, made by CreateLinkObjects.
struct LinkObjects {
  // The answer events (auto-reset) and the acknowledgement event: ten in all.
  std::array<plat::Event, kAnswerKindCount> answer;
  plat::Event acknowledgement;
  // Held by a transmit-mailbox load from before its command to the end of the
  // record filling. Recursive, as callbacks may re-enter on the owning thread.
  plat::RecursiveTimedMutex stateMutex;
  // Signalled when a mailbox load ends. The decoder waits on it (bounded) before
  // a transmit completion, release or link event of the mailbox being loaded,
  // not on the state mutex: the next load takes that mutex as soon as this one
  // lets go, and holds it across a command whose acknowledgement only the
  // decoder can deliver.
  std::mutex loadEndMutex;
  std::condition_variable loadEnded;
  // One query of each kind at a time per link: held from the reset of the answer
  // flag to the copy of the answer, since queries of one kind share their area.
  std::array<std::mutex, kAnswerKindCount> queryLock;
  // Guards the answer areas between the decoder and the query that reads them.
  std::mutex answerMutex;
  // One mailbox load at a time per link, from its command to the reading of the
  // number the adapter acknowledged it with (the decoder keeps one such number
  // per link). Taken after the state mutex, before the transaction lock.
  std::mutex loadLock;
};

struct LinkState {
  LinkState();
  ~LinkState();
  LinkState(const LinkState&) = delete;
  LinkState& operator=(const LinkState&) = delete;

  // --- identity ---
  std::uint16_t referenceCount = 0;  // opens sharing the link (changed under the open/close lock)
  std::atomic<std::uint16_t> handle{0};
  std::unique_ptr<AdapterTransport> transport;
  LibraryConfig config;              // the library's constants when the link was made
  bool framesCarryChecksum = false;  // from the transport, for the decoder's lengths
  // The number after ",BUF" in the adapter's version text; 0 until an answer had it.
  std::atomic<std::int32_t> adapterBufferSize{0};
  // One per CAN channel (types 3/8, 7/9, 14/16, 15/17): 1 in transport mode.
  std::array<std::atomic<std::uint8_t>, 4> transportMode{};

  // --- standard mailbox tables ---
  std::array<MailBoxTable, 4> canTransmit{};  // link types 3, 7, 14, 15
  std::array<MailBoxTable, 4> canReceive{};
  MailBoxTable j1708Receive{};  // link types 1 and 11 share one pair
  MailBoxTable j1708Transmit{};
  MailBoxTable j1850Receive{};
  MailBoxTable j1850Transmit{};

  // --- Ext mailbox tables ---
  std::array<MailBoxTableExt, 4> extCanTransmit{};  // link types 8, 9, 16, 17
  std::array<MailBoxTableExt, 4> extCanReceive{};
  MailBoxTableExt ext1213Receive{};  // link types 12 and 13 share one pair
  MailBoxTableExt ext1213Transmit{};
  // Capacity of the caller's buffer of each Ext receive record (the receive length
  // given at its load): Ext CAN types 8, 9, 16, 17, then 12/13. Standard records
  // keep theirs in the record.
  std::array<std::array<std::uint16_t, kMailBoxesPerTable>, 5> extReceiveCapacity{};

  // --- callbacks (null = none) ---
  std::atomic<TimerCallback> timerCallback{nullptr};
  std::atomic<LinkEventCallback> linkEventCallback{nullptr};
  std::array<std::atomic<MailBoxCallback>, 4> canTransmitCallback{};
  std::array<std::atomic<MailBoxCallback>, 4> canReceiveCallback{};  // stored, never called
  std::atomic<MailBoxCallback> j1708TransmitCallback{nullptr};
  std::atomic<MailBoxCallback> j1708ReceiveCallback{nullptr};
  std::atomic<MailBoxCallback> j1850TransmitCallback{nullptr};
  std::atomic<MailBoxCallback> j1850ReceiveCallback{nullptr};
  std::atomic<LinkEventCallbackExt> extLinkEventCallback{nullptr};
  std::array<std::atomic<MailBoxCallbackExt>, 4> extCanTransmitCallback{};
  std::array<std::atomic<MailBoxCallbackExt>, 4> extCanReceiveCallback{};
  std::atomic<MailBoxCallbackExt> ext1213TransmitCallback{nullptr};
  std::atomic<MailBoxCallbackExt> ext1213ReceiveCallback{nullptr};
  std::atomic<ChannelEventCallback> channelEventCallback{nullptr};
  std::atomic<FInitKeyCallback> finitKeyCallback{nullptr};
  std::array<std::atomic<DisplayKeyCallback>, 2> displayKeyCallback{};
  std::array<std::atomic<void*>, 2> displayUserValue{};
  std::atomic<DecodeHook> decodeHook{nullptr};

  // Commands are built in FrameRecords of the calling thread, so concurrent
  // commands on one link never share a frame; the link keeps no command frames.

  // --- answer areas, written by the decoder under objects->answerMutex ---
  char versionText[kVersionTextSize]{};
  std::uint8_t bufferData[kFrameAreaSize]{};
  std::uint8_t serialNumber[10]{};  // 6 used
  std::uint8_t dataLinkStatus[kDataLinkStatusSize]{};
  std::uint32_t checksum = 0;
  std::uint32_t timerValue = 0;
  std::uint8_t voltage[2]{};
  char wirelessText[kWirelessTextSize]{};
  std::array<std::atomic<std::uint16_t>, kAnswerKindCount> answerReceived{};

  // --- decoder-only storage for callback arguments ---
  FInitKeyRecord finitKeys{};
  std::uint8_t finitKeyBytes[kFrameAreaSize]{};
  MailBoxRecordExt channelEvent{};

  // --- acknowledgement flags and small answers ---
  std::array<AckPair, kFlagPairCount> ackFlags{};
  std::atomic<std::int32_t> serialNumberStatus{0};  // 53 after a refusal
  std::atomic<std::uint32_t> loadNakCode{0};
  std::atomic<std::uint16_t> ackMailBoxNumber{kNoMailBoxNumber};
  std::atomic<std::uint16_t> loadingMailBoxNumber{kNoMailBoxNumber};
  // Waits for an acknowledgement begun on this link (diagnostics: lets a test
  // with a stepped clock see the transaction settle into each wait).
  std::atomic<std::uint32_t> acknowledgementWaits{0};

  std::unique_ptr<LinkObjects> objects;

  AckPair& Ack(FlagPair pair) { return ackFlags[static_cast<int>(pair)]; }
  plat::Event& AnswerEvent(AnswerKind kind) { return objects->answer[static_cast<int>(kind)]; }
  std::atomic<std::uint16_t>& AnswerReceived(AnswerKind kind) {
    return answerReceived[static_cast<int>(kind)];
  }
  std::mutex& QueryLock(AnswerKind kind) { return objects->queryLock[static_cast<int>(kind)]; }
};

// A new, zeroed link state with the library configuration in force; null when
// memory is short.
std::shared_ptr<LinkState> NewLinkState();
// Creates the link's events and mutexes: kSuccess or kNoResources.
DriverStatus CreateLinkObjects(LinkState& state);

// No mailbox load fills a record now (at the start and end of every load): wakes
// the decoder waiting for the load of the mailbox it reports on.
void ClearLoadingMailBox(LinkState& state);
// Drops the caller's reference: the state, its objects and its transport go with
// the last reference. Its transport must be closed (or never opened) first, so no
// decoder call can still run on it.
void DestroyLinkState(std::shared_ptr<LinkState>& state);

// Table lookups by link type; null for link types without such a table.
MailBoxTable* StandardTable(LinkState& state, std::uint8_t linkType, bool transmit);
MailBoxTableExt* ExtTable(LinkState& state, std::uint8_t linkType, bool transmit);
// Buffer capacities of an Ext receive table; null for other link types.
std::array<std::uint16_t, kMailBoxesPerTable>* ExtReceiveCapacity(LinkState& state,
                                                                  std::uint8_t linkType);

}  // namespace qbx::driver
