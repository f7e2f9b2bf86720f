/*
 * Initialises, stores, restores, disables and reads the adapter's data links, and configures their
 * protocols. The entry points find the link by handle, check their arguments, build a command in a
 * frame of their own and run it with that command's flag pair. Initialisation also keeps the
 * driver's mailbox tables in step with the adapter: tables are reset and callbacks cleared before
 * the command, and the caller's callbacks go in only after it succeeds. The decoder reads the same
 * tables and callbacks while this happens, which is why the order of these steps matters.
 */
#include "qbx/driver/data_link.h"

#include <cstdlib>
#include <cstring>

#include "command_support.h"
#include "qbx/driver/core_log.h"
#include "qbx/driver/helpers.h"
#include "qbx/driver/link.h"
#include "record_flags.h"

namespace qbx::driver {

using detail::Command;

bool IsInitDataLinkType(std::uint8_t t) {
  return t == 1 || t == 2 || t == 3 || t == 7 || t == 8 || t == 9 || (t >= 11 && t <= 17) ||
         t == 48;
}

// Type 80 is accepted by the store, restore, disable and read commands, but InitDataLink refuses
// it; InitDataLinkExt is the one that initialises it.
bool IsDataLinkCommandType(std::uint8_t t) {
  return IsInitDataLinkType(t) || t == 80;
}

namespace {

template <typename Record>
void ClearRecord(Record& record) {
  // The decoder reads the in-use flag to decide whether to touch a record: it
  // goes first, and the rest is zeroed around it.
  detail::StoreFlag(record.inUse, 0);
  auto* bytes = reinterpret_cast<unsigned char*>(&record);
  // The split skips the flag, so it is written through StoreFlag alone. It relies on inUse being
  // one byte wide: with the flag at offset 8 of a 40-byte record, bytes 0-7 and 9-39 are zeroed.
  constexpr std::size_t kFlag = offsetof(Record, inUse);
  std::memset(bytes, 0, kFlag);
  std::memset(bytes + kFlag + 1, 0, sizeof(Record) - kFlag - 1);
}

// Number and direction are written even to kept records, so after a reset a record's number
// matches its index. A kept record retains the rest, its in-use flag included.
template <typename Table>
void ResetTable(Table& table, bool keep, bool transmit) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!keep) ClearRecord(table[i]);
    table[i].number = static_cast<std::uint8_t>(i);
    table[i].transmit = transmit ? 1 : 0;
  }
}

// Each direction has its own keep bit, so one table can survive while the other is cleared. A null
// table is skipped.
template <typename Table>
void ResetPair(Table* receive, Table* transmit, std::uint8_t keepBits) {
  if (receive) ResetTable(*receive, (keepBits & kKeepReceiveTable) != 0, false);
  if (transmit) ResetTable(*transmit, (keepBits & kKeepTransmitTable) != 0, true);
}

// Unlike ResetTable, this writes no number or direction back: both are zero in the cleared
// records.
void ClearWhole(MailBoxTable& table) {
  for (MailBoxRecord& record : table) ClearRecord(record);
}

// The third comma-separated field, empty fields counted.
const char* ThirdField(const char* text) {
  // "A,,5,B" yields "5,B", since the empty second field still counts. With fewer than two commas
  // the result is null.
  for (int commas = 0; *text != '\0'; ++text) {
    if (*text == ',' && ++commas == 2) return text + 1;
  }
  return nullptr;
}

DriverStatus SimpleLinkCommand(std::uint16_t handle, std::uint32_t linkTypeArg, std::uint8_t code,
                               FlagPair pair, plat::Millis waitPerAttempt) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  // Only the low byte counts: 0x101 is handled as link type 1.
  const auto linkType = static_cast<std::uint8_t>(linkTypeArg);
  if (!IsDataLinkCommandType(linkType)) return kBadLinkType;
  Command command(kCommandFrame, code);
  command.Byte(linkType);
  if (!command.Finish()) return kBadLength;
  // A wait of 0 selects the ordinary send; a positive one is passed on as the time allowed for
  // each attempt.
  if (waitPerAttempt > 0) {
    return SendAdapterCommandWait(*state, &state->Ack(pair), command.frame, nullptr,
                                  waitPerAttempt);
  }
  return SendAdapterCommand(*state, &state->Ack(pair), command.frame);
}

// The link type's tables reset (but what the keep bits keep) and its
// callbacks cleared.
void PrepareDataLinkTables(LinkState& s, const DataLinkRecord& record) {
  const std::uint8_t linkType = record.linkType;
  // Parameter byte 4 carries the keep bits of both the receive and the transmit table.
  const std::uint8_t keepBits = record.parameters[4];
  if (IsStandardCanType(linkType) || IsExtCanType(linkType)) {
    // Extended types run in transport mode whatever their parameters; a standard type does so only
    // when parameter byte 2 is 3.
    PrepareCanChannel(s, linkType, keepBits, IsExtCanType(linkType) || record.parameters[2] == 3);
  } else if (IsJ1708Type(linkType) || IsType1213(linkType)) {
    // Initialised this way, these types act on the J1708 tables, so a J1708 link in use on the
    // same adapter loses its callbacks and any mailboxes not kept. InitDataLinkExt resets the
    // separate ext1213 tables instead.
    if (IsType1213(linkType)) {
      LogNote("InitDataLink for link type %u clears the J1708 mailboxes and callbacks", linkType);
    }
    ResetPair(&s.j1708Receive, &s.j1708Transmit, keepBits);
    s.j1708TransmitCallback = nullptr;
    s.j1708ReceiveCallback = nullptr;
  } else if (linkType == kJ1850Type) {
    ResetPair(&s.j1850Receive, &s.j1850Transmit, keepBits);
    s.j1850TransmitCallback = nullptr;
    s.j1850ReceiveCallback = nullptr;
  }
}

// Adapters below interface level 5 forget the mailboxes of these link types
// at an initialisation, whatever the keep bits say: so do their tables.
void ClearWhereTheAdapterForgot(LinkState& s, std::uint8_t linkType) {
  char version[kAdapterVersionTextSize] = {};
  // A failed version query leaves the tables alone. A version text without a numeric third field
  // gives level 0 and so counts as below 5.
  if (CheckDataLink(s, version) != kSuccess || InterfaceLevel(version) >= 5) return;
  if (linkType == kStandardCanTypes[0]) {
    ClearWhole(s.canReceive[0]);
    ClearWhole(s.canTransmit[0]);
  } else if (linkType == kJ1708Type) {
    ClearWhole(s.j1708Receive);
    ClearWhole(s.j1708Transmit);
  } else if (linkType == kJ1850Type) {
    ClearWhole(s.j1850Receive);
    ClearWhole(s.j1850Transmit);
  }
}

}  // namespace

// These overloads give other sources, such as InitDataLinkExt, access to the file-local templates.
void ResetMailBoxTable(MailBoxTable& table, bool keep, bool transmit) {
  ResetTable(table, keep, transmit);
}
void ResetMailBoxTable(MailBoxTableExt& table, bool keep, bool transmit) {
  ResetTable(table, keep, transmit);
}
void ClearMailBoxRecord(MailBoxRecord& record) {
  ClearRecord(record);
}
void ClearMailBoxRecord(MailBoxRecordExt& record) {
  ClearRecord(record);
}

// Also used by InitDataLinkExt. An extended type resets the channel's standard tables as well as
// its extended ones, but clears only the extended callbacks; a standard type leaves the extended
// tables and callbacks as they were. A type without a CAN channel changes nothing.
void PrepareCanChannel(LinkState& state, std::uint8_t linkType, std::uint8_t keepBits,
                       bool transportMode) {
  const int channel = CanChannelOf(linkType);
  if (channel < 0) return;
  ResetPair(&state.canReceive[channel], &state.canTransmit[channel], keepBits);
  if (IsExtCanType(linkType)) {
    // Ext records of the type would otherwise outlive the channel's
    // initialisation as "in use".
    ResetPair(&state.extCanReceive[channel], &state.extCanTransmit[channel], keepBits);
    state.extCanTransmitCallback[channel] = nullptr;
    state.extCanReceiveCallback[channel] = nullptr;
  } else {
    state.canTransmitCallback[channel] = nullptr;
    state.canReceiveCallback[channel] = nullptr;
  }
  state.transportMode[channel] = transportMode ? 1 : 0;
}

// "A,B,5,C" gives 5, as atoi stops at the comma. Null text, a missing third field or one that does
// not start with a number gives 0.
int InterfaceLevel(const char* versionText) {
  if (versionText == nullptr) return 0;
  const char* field = ThirdField(versionText);
  return field ? std::atoi(field) : 0;
}

DriverStatus InitDataLink(std::uint16_t handle, const DataLinkRecord* record) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (record == nullptr || !IsInitDataLinkType(record->linkType)) return kBadLinkType;
  LinkState& s = *state;
  const std::uint8_t linkType = record->linkType;
  s.linkEventCallback = nullptr;
  // Tables and callbacks go before the command: a failed initialisation leaves
  // them cleared.
  PrepareDataLinkTables(s, *record);

  Command command(kCommandFrame, kCodeInitDataLink);
  command.Byte(linkType).Bytes(record->parameters, sizeof record->parameters);
  if (record->parameters[0] >= 0x80) {
    // The adapter does not acknowledge this form, and no callback is kept.
    const DriverStatus sent = detail::RunUnacknowledged(s, command);
    // With no acknowledgement to wait for, this pause is what holds the caller back before its
    // next command.
    if (sent == kSuccess) DelayMilliseconds(kUnacknowledgedInitPause);
    return sent;
  }
  if (const DriverStatus result = detail::Run(s, command, FlagPair::kInitDataLink);
      result != kSuccess) {
    return result;
  }
  // Other link types keep the null set at the start. The callback goes in before the version query
  // below, so link events that arrive during that query are already reported.
  if (IsStandardCanType(linkType) || IsJ1708Type(linkType) || linkType == kJ1850Type) {
    s.linkEventCallback = record->linkEventCallback;
  }
  ClearWhereTheAdapterForgot(s, linkType);
  // The per-type callbacks go in last; until then the decoder finds null and makes no per-type
  // call. J1850 gets none here and stays with the null set during table preparation.
  if (IsStandardCanType(linkType)) {
    const int channel = CanChannelOf(linkType);
    s.canTransmitCallback[channel] = record->transmitCallback;
    s.canReceiveCallback[channel] = record->receiveCallback;
  } else if (IsJ1708Type(linkType)) {
    s.j1708TransmitCallback = record->transmitCallback;
    s.j1708ReceiveCallback = record->receiveCallback;
  }
  return kSuccess;
}

DriverStatus StoreDataLink(std::uint16_t handle, std::uint32_t linkType) {
  return SimpleLinkCommand(handle, linkType, kCodeStoreDataLink, FlagPair::kStoreDataLink,
                           kStoreDataLinkWait);
}

DriverStatus RestoreDataLink(std::uint16_t handle, std::uint32_t linkType) {
  return SimpleLinkCommand(handle, linkType, kCodeRestoreDataLink, FlagPair::kRestoreDataLink, 0);
}

DriverStatus DisableDataLink(std::uint16_t handle, std::uint32_t linkType) {
  return SimpleLinkCommand(handle, linkType, kCodeDisableDataLink, FlagPair::kDisableDataLink, 0);
}

// A non-null status must hold kDataLinkStatusSize bytes. Failures after the query lock is taken
// leave it zeroed; a bad handle or link type leaves it untouched.
DriverStatus ReadDataLink(std::uint16_t handle, std::uint32_t linkTypeArg, std::uint8_t* status) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  const auto linkType = static_cast<std::uint8_t>(linkTypeArg);
  if (!IsDataLinkCommandType(linkType)) return kBadLinkType;
  LinkState& s = *state;

  Command command(kCommandFrame, kCodeReadDataLink);
  command.Byte(linkType);
  // Held to the end of the function, so another read on this link cannot clear the shared answer
  // area before this one has copied it.
  std::lock_guard<std::mutex> query(s.QueryLock(AnswerKind::kDataLink));
  if (status) std::memset(status, 0, kDataLinkStatusSize);
  detail::PrepareAnswer(s, AnswerKind::kDataLink,
                        [&] { std::memset(s.dataLinkStatus, 0, sizeof s.dataLinkStatus); });
  AckPair& flags = s.Ack(FlagPair::kReadDataLink);
  const DriverStatus result = detail::Run(s, command, FlagPair::kReadDataLink);
  // As in CheckDataLink, kNoAnswer is passed on to the flag test, which has the final say.
  if (result != kSuccess && result != kNoAnswer) return result;
  if (flags.ack.load() != 1) return kNoAnswer;
  if (!detail::AwaitAnswer(s, AnswerKind::kDataLink, kDataLinkStatusWait)) return kNoAnswer;

  std::uint8_t answer[kDataLinkStatusSize];
  detail::TakeAnswer(s, [&] { std::memcpy(answer, s.dataLinkStatus, sizeof answer); });
  // Byte 1 is the count of status bytes that follow, as the decoder stores it: an answer of 7, 3
  // and three more bytes is for link type 7 with three status bytes. A count of zero means there
  // is nothing to report.
  if (answer[1] == 0) return kNoDataLinkStatus;
  if (status) std::memcpy(status, answer, sizeof answer);
  return kSuccess;
}

// The link type decides how record is read: as ConfigureProtocolExtCan for extended CAN, as
// ConfigureProtocolWords for the others. Copying it with memcpy puts no alignment demand on the
// caller's pointer.
DriverStatus ConfigureProtocol(std::uint16_t handle, std::uint8_t linkType, const void* record) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  const bool extCan = IsExtCanType(linkType);
  if (!extCan && !IsJ1708Type(linkType) && !IsType1213(linkType)) return kBadLinkType;
  if (record == nullptr) return kBadLinkType;

  Command command(kCommandFrame, kCodeConfigureProtocol);
  command.Byte(linkType);
  if (extCan) {
    ConfigureProtocolExtCan values;
    std::memcpy(&values, record, sizeof values);
    // Fields are appended one by one, nine bytes in all after the link type, so the frame does not
    // depend on the structure's padding or the host's byte order.
    command.Byte(values.byte0)
        .Byte(values.byte1)
        .U16(values.value2)
        .U16(values.value4)
        .Byte(values.byte6)
        .U16(values.value7);
  } else {
    ConfigureProtocolWords values;
    std::memcpy(&values, record, sizeof values);
    // Dividing the array's size by 2 gives its number of 16-bit words; ten bytes, for example,
    // make five.
    for (std::size_t i = 0; i < sizeof values.values / 2; ++i) command.U16(values.values[i]);
  }
  return detail::Run(*state, command, FlagPair::kConfigure);
}

DriverStatus ConfigureTransportProtocol(std::uint16_t handle,
                                        const TransportProtocolRecord* record) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (record == nullptr) return kBadLinkType;
  TransportProtocolRecord r;
  std::memcpy(&r, record, sizeof r);
  // Values 1, 6, 8 and 9 go to the adapter in tens of their unit.
  const auto tenth = [](std::uint16_t v) { return static_cast<std::uint16_t>(v / 10); };
  Command command(kCommandFrame, kCodeConfigureTransport);
  // The division truncates: 250 is sent as 25, and anything below 10 as 0.
  command.Byte(r.linkType)
      .U16(tenth(r.values[0]))
      .U16(r.values[1])
      .U16(r.values[2])
      .U16(r.values[3])
      .U16(r.values[4])
      .U16(tenth(r.values[5]))
      .U16(r.values[6])
      .U16(tenth(r.values[7]))
      .U16(tenth(r.values[8]))
      .Byte(r.byteA)
      .Byte(r.byteB);
  // ConfigureProtocol uses this same flag pair, so the two commands share their acknowledgement
  // flags.
  return detail::Run(*state, command, FlagPair::kConfigure);
}

DriverStatus FInit(std::uint16_t handle, const FInitRecord* record) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (record == nullptr) return kBadFInitKind;
  LinkState& s = *state;
  // Cleared before the record's kind is checked, so a refused call also ends delivery to the
  // previous key callback.
  s.finitKeyCallback = nullptr;

  Command command(kCommandFrame, kCodeFInit);
  command.Byte(record->kind);
  switch (record->kind) {
    case 1:
      // Length-prefixed: the count byte and that many bytes.
      if (record->initBytes == nullptr) return kBadFInitKind;
      // A count byte of 4 sends five bytes, the count included. A list too long for the frame is
      // not cut: the command is marked as failed and Run returns kBadLength.
      command.Bytes(record->initBytes, 1u + record->initBytes[0]);
      break;
    case 2:
    case 3:
      if (record->initBytes == nullptr) return kBadFInitKind;
      // These kinds have no count byte; exactly three bytes are read from the caller.
      command.Bytes(record->initBytes, 3);
      break;
    default:
      return kBadFInitKind;
  }
  // Set before the command goes out, because the decoder drops keys that arrive while no callback
  // is set. It stays set even if the command then fails.
  s.finitKeyCallback = record->keyCallback;
  return detail::Run(s, command, FlagPair::kFInit);
}

}  // namespace qbx::driver
