#pragma once
// Link types and mailbox kinds as the driver interface numbers them: the byte a
// caller puts in a record's link-type and kind fields, and the families the
// driver keeps tables for.
#include <cstdint>

namespace qbx::driver {

inline constexpr std::uint8_t kJ1708Type = 1;
inline constexpr std::uint8_t kJ1850Type = 2;
inline constexpr std::uint8_t kJ1708SecondType = 11;  // shares link type 1's tables
// The four CAN channels in order: standard records, then Ext records.
inline constexpr std::uint8_t kStandardCanTypes[4] = {3, 7, 14, 15};
inline constexpr std::uint8_t kExtCanTypes[4] = {8, 9, 16, 17};

// Index 0-3 of a CAN channel's link type (standard or Ext), or -1.
constexpr int CanChannelOf(std::uint8_t linkType) {
  for (int i = 0; i < 4; ++i) {
    if (linkType == kStandardCanTypes[i] || linkType == kExtCanTypes[i]) return i;
  }
  return -1;
}
constexpr bool IsStandardCanType(std::uint8_t linkType) {
  const int channel = CanChannelOf(linkType);
  return channel >= 0 && kStandardCanTypes[channel] == linkType;
}
constexpr bool IsExtCanType(std::uint8_t linkType) {
  const int channel = CanChannelOf(linkType);
  return channel >= 0 && kExtCanTypes[channel] == linkType;
}
constexpr bool IsJ1708Type(std::uint8_t linkType) {
  return linkType == kJ1708Type || linkType == kJ1708SecondType;
}
// Link types 12 and 13: Ext records, one pair of tables.
constexpr bool IsType1213(std::uint8_t linkType) {
  return linkType == 12 || linkType == 13;
}

// The kind byte of a CAN mailbox: a single frame, or a transport message the
// adapter packetizes or reassembles (its data in the adapter buffer).
inline constexpr std::uint8_t kSingleFrameKind = 1;
inline constexpr std::uint8_t kBroadcastKind = 2;        // to all (BAM)
inline constexpr std::uint8_t kConnectionKind = 4;       // connection mode to the extra byte
inline constexpr std::uint8_t kConnectionKindOther = 6;  // connection mode, as kind 4
// The Ext CAN transport kinds.
inline constexpr std::uint8_t kExtTransportKinds[2] = {8, 9};

constexpr bool IsConnectionKind(std::uint8_t kind) {
  return kind == kConnectionKind || kind == kConnectionKindOther;
}
constexpr bool IsTransportKind(std::uint8_t kind) {
  return kind == kBroadcastKind || IsConnectionKind(kind);
}
// The kinds a standard and an Ext CAN mailbox may be loaded with.
constexpr bool IsStandardCanKind(std::uint8_t kind) {
  return kind == kSingleFrameKind || IsTransportKind(kind);
}
constexpr bool IsExtCanKind(std::uint8_t kind) {
  return kind == kSingleFrameKind || kind == kExtTransportKinds[0] || kind == kExtTransportKinds[1];
}

}  // namespace qbx::driver
