// ProtocolParams into data-link records, and the adapter's version text.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "adapter_version.h"
#include "protocol_params.h"
#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210 {
namespace {

using Params = std::array<std::uint8_t, 5>;

// Checks two text parsers against tables of expected results: one turns a protocol name and its
// parameter string into a data-link record, the other splits an adapter's version string into
// level, buffer size and text fields. Rows sit on both sides of each limit, and a loop runs them
// with the input text in the failure message. Separate tests cover what a table row does not show,
// such as flags left from an earlier build and overlong fields.
struct Case {
  const char* protocol;
  // Comma-separated. Hex items fill the five bytes in order: a sixth is dropped, and 0x1234 keeps
  // its low byte, 0x34. With them present Baud= is not looked up, so Baud=800 passes there but
  // fails alone.
  const char* params;
  // For J1939, false forces the third byte to 3 even over an override; true leaves it at 0 or at
  // the override.
  bool appPacketizes;
  // For J1708, true puts 3 in the third byte and false puts 0 once a mode number is given.
  bool j1708Raw;
  // Decides how channel 2 is expressed. At level 5 it has link code 7; at level 4 it keeps code 3
  // and sets the top bit of the third byte, so J1939 transport mode gives 0x80 | 3 = 0x83.
  int level;
  // When this is not 0 the remaining fields are placeholders and are not compared.
  short status;
  // PLC has no kind of its own and comes out as kJ1708.
  ProtocolKind kind;
  std::uint8_t linkCode;
  // Bytes not named by the input stay 0. A mode number rewrites the first byte: for J1708 the
  // second is cleared too, while PLC keeps it, so 0x11,0x22,9600 gives 0, 0x22.
  Params bytes;
};

TEST(Rp1210ProtocolParams, DataLinkRecords) {
  using K = ProtocolKind;
  // clang-format off
  const Case cases[] = {
      // J1939: baud table, transport mode unless the application packetizes.
      {"J1939", "Baud=250", false, false, 5, 0, K::kJ1939, 3, {0x41, 0x58, 3, 0, 0}},
      {"J1939", "", false, false, 5, 0, K::kJ1939, 3, {0x41, 0x58, 3, 0, 0}},
      {"J1939", "Baud=500", true, false, 5, 0, K::kJ1939, 3, {0x40, 0x58, 0, 0, 0}},
      {"J1939", "Baud=125", false, false, 5, 0, K::kJ1939, 3, {0x43, 0x58, 3, 0, 0}},
      {"J1939", "Baud=1000", false, false, 5, 0, K::kJ1939, 3, {0x40, 0x14, 3, 0, 0}},
      {"J1939", "Baud=800", false, false, 5, kErrInvalidProtocol, K::kJ1939, 0, {}},
      {"J1939", "Baud=", false, false, 5, kErrInvalidProtocol, K::kJ1939, 0, {}},
      // Overrides replace the baud table.
      {"J1939", "0x41,0x58", false, false, 5, 0, K::kJ1939, 3, {0x41, 0x58, 3, 0, 0}},
      {"J1939", "0x42,0x57,Baud=800", true, false, 5, 0, K::kJ1939, 3, {0x42, 0x57, 0, 0, 0}},
      {"J1939", "0x1,0x2,0x3,0x4,0x5,0x6", true, false, 5, 0, K::kJ1939, 3, {1, 2, 3, 4, 5}},
      {"J1939", "0x1234", true, false, 5, 0, K::kJ1939, 3, {0x34, 0, 0, 0, 0}},
      {"J1939", "0x41,0xZZ", false, false, 5, kErrInvalidProtocol, K::kJ1939, 0, {}},
      // Channels.
      {"J1939", "Channel=2", false, false, 5, 0, K::kJ1939Channel2, 7, {0x41, 0x58, 3, 0, 0}},
      {"J1939", "Channel=2", false, false, 4, 0, K::kJ1939Channel2, 3, {0x41, 0x58, 0x83, 0, 0}},
      {"J1939", "0x41,0x58,0x05,Channel=2", false, false, 4, 0, K::kJ1939Channel2, 3,
       {0x41, 0x58, 0x83, 0, 0}},
      {"J1939", "Channel=3", false, false, 5, 0, K::kJ1939Channel3, 14, {0x41, 0x58, 3, 0, 0}},
      {"J1939", "Channel=4", true, false, 5, 0, K::kJ1939Channel4, 15, {0x41, 0x58, 0, 0, 0}},
      {"J1939", "Channel=5", false, false, 5, kErrInvalidProtocol, K::kJ1939, 0, {}},
      {"J1939", "Channel=0", false, false, 5, kErrInvalidProtocol, K::kJ1939, 0, {}},
      // CAN: no transport mode; the channel-2 bit survives without overrides.
      {"CAN", "Baud=500", false, false, 5, 0, K::kCan, 3, {0x40, 0x58, 0, 0, 0}},
      {"CAN", "Channel=2", false, false, 4, 0, K::kCanChannel2, 3, {0x41, 0x58, 0x80, 0, 0}},
      {"CAN", "Channel=2", false, false, 5, 0, K::kCanChannel2, 7, {0x41, 0x58, 0, 0, 0}},
      {"CAN", "Channel=3,Baud=125", false, false, 5, 0, K::kCanChannel3, 14, {0x43, 0x58, 0, 0, 0}},
      {"CAN", "0x40,0x14,0x07", false, false, 5, 0, K::kCan, 3, {0x40, 0x14, 0x07, 0, 0}},
      {"CAN", "Baud=800", false, false, 5, kErrInvalidProtocol, K::kCan, 0, {}},
      // J1708: baud bytes only with overrides; option byte from the mode.
      {"J1708", "19200", false, false, 5, 0, K::kJ1708, 1, {0, 0, 0, 0, 0}},
      {"J1708", "0x05,0x06,0x07,0x08,19200", false, false, 5, 0, K::kJ1708, 1, {1, 0, 0, 8, 0}},
      {"J1708", "0x05,0x06,38400", false, true, 5, 0, K::kJ1708, 1, {3, 0, 3, 0, 0}},
      {"J1708", "0x05,0x06", false, false, 5, 0, K::kJ1708, 1, {5, 6, 0, 0, 0}},
      {"J1708", "", false, true, 5, 0, K::kJ1708, 1, {0, 0, 3, 0, 0}},
      // J1850 and PLC.
      {"J1850", "0x09,0x08", false, false, 5, 0, K::kJ1850, 2, {9, 8, 0, 0, 0}},
      {"J1850", "", false, false, 5, 0, K::kJ1850, 2, {0, 0, 0, 0, 0}},
      {"PLC", "0x11,0x22", false, false, 5, 0, K::kJ1708, 1, {0x11, 0x22, 0, 0, 0}},
      {"PLC", "0x11,0x22,9600", false, false, 5, 0, K::kJ1708, 1, {0, 0x22, 0, 0, 0}},
      {"ISO15765", "", false, false, 5, kErrInvalidProtocol, K::kJ1939, 0, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Fresh for each row, so a value left from the previous row cannot make this one pass.
    ProtocolSetup s;
    const short status =
        BuildProtocolSetup(c.protocol, c.params, c.appPacketizes, c.j1708Raw, c.level, s);
    const std::string what =
        std::string(c.protocol) + " \"" + c.params + "\" level " + std::to_string(c.level);
    // A wrong status ends the test here, because the record could not be relied on in the
    // comparisons below.
    ASSERT_EQ(status, c.status) << what;
    if (status != 0) continue;
    EXPECT_EQ(s.kind, c.kind) << what;
    EXPECT_EQ(s.linkCode, c.linkCode) << what;
    EXPECT_EQ(s.params, c.bytes) << what;
  }
}

TEST(Rp1210ProtocolParams, TimestampsAndFastTransport) {
  // Reused on purpose by all three builds, so each must clear what the last one set: fastTransport
  // is true before the CAN build and noTimestamp is true before the J1708 build.
  ProtocolSetup s;
  ASSERT_EQ(BuildProtocolSetup("J1939", "Baud=250,FAST_TRANSPORT,NO_TIMESTAMP", false, false, 5, s),
            0);
  EXPECT_TRUE(s.noTimestamp);
  ASSERT_TRUE(s.fastTransport);
  EXPECT_EQ(s.transport.linkType, 3);
  const std::uint16_t expected[9] = {1000, 0, 0, 6, 1000, 1250, 0, 500, 500};
  // EXPECT_EQ binds its arguments by reference, which a field of a packed record may not be
  // aligned for, hence the copy.
  for (int i = 0; i < 9; ++i) {
    const std::uint16_t value = s.transport.values[i];  // out of the packed record first
    EXPECT_EQ(value, expected[i]) << i;
  }
  EXPECT_EQ(s.transport.byteA, 32);
  EXPECT_EQ(s.transport.byteB, 32);
  // Fast transport is a J1939 matter only.
  ASSERT_EQ(BuildProtocolSetup("CAN", "FAST_TRANSPORT,NO_TIMESTAMP", false, false, 5, s), 0);
  EXPECT_FALSE(s.fastTransport);
  EXPECT_TRUE(s.noTimestamp);
  // NO_TIMESTAMP is accepted for J1708, with status 0, but has no effect.
  ASSERT_EQ(BuildProtocolSetup("J1708", "NO_TIMESTAMP", false, false, 5, s), 0);
  EXPECT_FALSE(s.noTimestamp);
}

TEST(Rp1210AdapterVersion, InterfaceLevelAndBuffer) {
  struct VersionCase {
    const char* text;
    // A reported 5 or 6 counts as 5 only with a buffer above 7386 and otherwise drops to 4. A
    // reported 3 stays 3 however large the buffer, and 5.0.0 reads as 5.
    int level;
    // True from 4096 bytes: 4095 is not large, 4096 is.
    bool large;
    // The number after BUF, or 0 when that field is absent.
    int buffer;
  };
  const VersionCase cases[] = {
      {"QBX,10.01,5,3.02,BUF4096", 4, true, 4096},  // level 5 needs more than BUF 7386
      {"QBX,10.01,5,3.02,BUF7386", 4, true, 7386},
      {"QBX,10.01,5,3.02,BUF7387", 5, true, 7387},
      {"QBX,10.01,6,3.02,BUF7000", 4, true, 7000},
      {"QBX,10.01,5,3.02", 4, false, 0},
      {"QBX,10.01,4,3.02,BUF4095", 4, false, 4095},
      {"QBX,10.01,3,3.02,BUF32768", 3, true, 32768},
      {"Varnholt,10.01,5.0.0,3.02.04,BUF32768", 5, true, 32768},
      {"", 0, false, 0},
  };
  for (const VersionCase& c : cases) {
    const AdapterVersion v = ParseAdapterVersion(c.text);
    EXPECT_EQ(v.interfaceLevel, c.level) << c.text;
    EXPECT_EQ(v.largeBuffer, c.large) << c.text;
    EXPECT_EQ(v.bufferSize, c.buffer) << c.text;
  }
  const AdapterVersion v = ParseAdapterVersion("QBX,10.01,5,3.02.04,BUF32768");
  EXPECT_EQ(v.driverVersion, "10.01");
  EXPECT_EQ(v.firmwareField, "3.02.04");
  // Only the driver version is passed in, so the 1210 part does not come from the adapter's text.
  EXPECT_EQ(NativeVersionText(v.driverVersion), "Native:10.01,1210:5.55");
}

TEST(Rp1210AdapterVersion, LongDriverFieldStaysBounded) {
  const std::string field(300, 'x');
  const AdapterVersion v = ParseAdapterVersion("A," + field + ",5,1.0,BUF9000");
  // The 300-character field is cut to 127 characters.
  EXPECT_EQ(v.driverVersion.size(), 127u);
  const std::string native = NativeVersionText(v.driverVersion);
  // The shortened field passes through whole: 7 + 127 + 10 = 144 characters.
  EXPECT_EQ(native, "Native:" + std::string(127, 'x') + ",1210:5.55");
}

}  // namespace
}  // namespace qbx::rp1210
