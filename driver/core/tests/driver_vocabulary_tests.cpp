// The driver interface's vocabulary: the port byte the selectors write and the
// serial drivers read, and the link-type families every layer sorts by.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <tuple>

#include "qbx/driver/link_types.h"
#include "qbx/driver/port_byte.h"

namespace qbx::driver {
namespace {

// Every COM number survives the trip through its byte, no two share a byte, and
// the byte 9 (no port) is never written; known rows pin the encoding itself.
TEST(PortByte, EncodingAndDecodingAgreeForEveryComPort) {
  std::array<int, 256> comOfByte{};
  for (long com = 1; com <= 255; ++com) {
    const std::optional<std::uint8_t> byte = PortByteOfCom(com);
    ASSERT_TRUE(byte.has_value()) << "COM" << com;
    EXPECT_EQ(ComNumberOfPortByte(*byte), com) << "COM" << com;
    EXPECT_EQ(comOfByte[*byte], 0) << "COM" << com << " and COM" << comOfByte[*byte];
    comOfByte[*byte] = static_cast<int>(com);
  }
  EXPECT_EQ(comOfByte[9], 0);
  // A 9 written by an application itself is read as the number, like 10 on.
  EXPECT_EQ(ComNumberOfPortByte(9), 9);
  const struct {
    long com;
    int byte;
  } known[] = {{1, 0}, {2, 1}, {9, 8}, {10, 10}, {11, 11}, {255, 255}};
  for (const auto& row : known) EXPECT_EQ(PortByteOfCom(row.com), row.byte) << "COM" << row.com;
  for (const long none : {0L, -1L, 256L}) EXPECT_FALSE(PortByteOfCom(none)) << none;
}

TEST(LinkTypes, FamiliesAndChannels) {
  const struct {
    std::uint8_t type;
    int channel;
    bool standardCan, extCan, j1708, type1213;
  } rows[] = {
      {1, -1, false, false, true, false},  {2, -1, false, false, false, false},
      {3, 0, true, false, false, false},   {7, 1, true, false, false, false},
      {14, 2, true, false, false, false},  {15, 3, true, false, false, false},
      {8, 0, false, true, false, false},   {9, 1, false, true, false, false},
      {16, 2, false, true, false, false},  {17, 3, false, true, false, false},
      {11, -1, false, false, true, false}, {12, -1, false, false, false, true},
      {13, -1, false, false, false, true}, {0, -1, false, false, false, false},
      {4, -1, false, false, false, false}, {10, -1, false, false, false, false},
  };
  for (const auto& r : rows) {
    const std::uint8_t t = r.type;
    EXPECT_EQ(std::tuple(CanChannelOf(t), IsStandardCanType(t), IsExtCanType(t), IsJ1708Type(t),
                         IsType1213(t)),
              std::tuple(r.channel, r.standardCan, r.extCan, r.j1708, r.type1213))
        << "link type " << static_cast<int>(t);
  }
}

TEST(MailBoxKinds, TransportAndLoadableKinds) {
  const struct {
    std::uint8_t kind;
    bool transport, connection, standardCan, extCan;
  } rows[] = {
      {0, false, false, false, false}, {1, false, false, true, true},
      {2, true, false, true, false},   {3, false, false, false, false},
      {4, true, true, true, false},    {5, false, false, false, false},
      {6, true, true, true, false},    {8, false, false, false, true},
      {9, false, false, false, true},  {10, false, false, false, false},
  };
  for (const auto& r : rows) {
    const std::uint8_t k = r.kind;
    EXPECT_EQ(
        std::tuple(IsTransportKind(k), IsConnectionKind(k), IsStandardCanKind(k), IsExtCanKind(k)),
        std::tuple(r.transport, r.connection, r.standardCan, r.extCan))
        << "kind " << static_cast<int>(k);
  }
}

}  // namespace
}  // namespace qbx::driver
