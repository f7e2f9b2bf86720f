// Text renderings of sent and received J1708 and J1939 messages (the received
// ones are the recording file's lines).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qbx/rp1210client/message_text.h"

namespace qbx::rp1210client {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kEight = {1, 2, 3, 4, 5, 6, 7, 8};
const std::string kEightHex = "[01][02][03][04][05][06][07][08]";

TEST(RP1210MessageText, RenderingsOfReceivedAndSentMessages) {
  enum Kind { kRx1939, kRx1939Echo, kTx1939, kRx1708, kRx1708Csum, kRx1708Echo, kTx1708Csum };
  struct Case {
    const char* name;
    Kind kind;
    Bytes message;
    std::string text;
  };
  const Bytes pdu2Head = {0x00, 0x00, 0x00, 0x01, 0xCA, 0xFE, 0x00, 0x06, 0x00, 0xFF};
  Bytes twenty(20, 0xAB);
  std::string twentyHex;
  for (int i = 0; i < 20; ++i) twentyHex += "[AB]";
  const std::vector<Case> cases = {
      {"J1939 PDU2, 8 bytes", kRx1939, Concat(pdu2Head, kEight),
       "Rx J1939 TS=[         1] Chan=[ 2] EB=[off] PGN=[65226|0xFECA] PF=[0xFE|254] "
       "PS=[PDU2-GE|0xCA|202] HOW=[N/A] P=[6] SRC=[  0] DST=[255] DL=[   8]\n\tDATA-HEX" +
           kEightHex + "\n"},
      {"J1939 BAM", kRx1939,
       Concat({0xFF, 0xFF, 0xFF, 0xFF, 0xCA, 0xFE, 0x00, 0x86, 0x00, 0xFF}, twenty),
       "Rx J1939 TS=[        -1] Chan=[ 2] EB=[off] PGN=[65226|0xFECA] PF=[0xFE|254] "
       "PS=[PDU2-GE|0xCA|202] HOW=[BAM] P=[6] SRC=[  0] DST=[255] DL=[  20]\n\tDATA-HEX" +
           twentyHex + "\n"},
      {"J1939 RTS, same PGN", kRx1939,
       Concat({0xFF, 0xFF, 0xFF, 0xFF, 0xCA, 0xFE, 0x00, 0x06, 0x00, 0xFF}, twenty),
       "Rx J1939 TS=[        -1] Chan=[ 2] EB=[off] PGN=[65226|0xFECA] PF=[0xFE|254] "
       "PS=[PDU2-GE|0xCA|202] HOW=[RTS] P=[6] SRC=[  0] DST=[255] DL=[  20]\n\tDATA-HEX" +
           twentyHex + "\n"},
      {"J1939 RTS, PF 239", kRx1939,
       Concat({0, 0, 0, 0, 0x00, 0xEF, 0x00, 0x06, 0x25, 0x17}, twenty),
       "Rx J1939 TS=[         0] Chan=[ 2] EB=[off] PGN=[61184|0xEF00] PF=[0xEF|239] "
       "PS=[PDU1-DS|0x00|  0] HOW=[RTS] P=[6] SRC=[ 37] DST=[ 23] DL=[  20]\n\tDATA-HEX" +
           twentyHex + "\n"},
      {"J1939 echo on, no data",
       kRx1939Echo,
       {0, 0, 0, 5, 1, 0x00, 0xF0, 0x00, 0x03, 0xF9, 0x00},
       "Rx J1939 TS=[         5] Chan=[ 2] EB=[  1] PGN=[61440|0xF000] PF=[0xF0|240] "
       "PS=[PDU2-GE|0x00|  0] HOW=[N/A] P=[3] SRC=[249] DST=[  0] DL=[   0]\n\tDATA-HEX\n"},
      {"J1939 sent",
       kTx1939,
       {0x00, 0xEA, 0x00, 0x06, 0xF9, 0x00, 0xCA, 0xFE, 0x00},
       "Tx J1939 Chan=[ 2] PGN=[59904|0xEA00] PF=[0xEA|234] PS=[PDU1-DS|0x00|  0] HOW=[N/A] "
       "P=[6] SRC=[249] DST=[  0] DL=[   3]\n\tDATA-HEX[CA][FE][00]\n"},
      {"J1708, 10 bytes",
       kRx1708,
       {0, 0, 0, 9, 0x80, 0x54, 0x10, 0x20, 0x30, 0x40},
       "Rx J1708 TS=[         9] Chan=[ 2] EB=[off] MID=[128|0x80] PID=[ 84|0x54] DL=[   4]"
       "\n\tDATA-HEX[10][20][30][40]\n"},
      {"J1708 with checksum",
       kRx1708Csum,
       {0, 0, 0, 9, 0x80, 0x54, 0x10, 0x20, 0x30, 0x40},
       "Rx J1708 TS=[         9] Chan=[ 2] EB=[off] MID=[128|0x80] PID=[ 84|0x54] DL=[   4]"
       "\n\tDATA-HEX[10][20][30]CSUM[40]\n"},
      {"J1708 with checksum flag 0 but no data bytes: no checksum item",
       kRx1708Csum,
       {0, 0, 0, 9, 0x80, 0x54},
       "Rx J1708 TS=[         9] Chan=[ 2] EB=[off] MID=[128|0x80] PID=[ 84|0x54] DL=[   0]"
       "\n\tDATA-HEX\n"},
      {"J1708 with checksum, one byte: the checksum alone",
       kRx1708Csum,
       {0, 0, 0, 9, 0x80, 0x54, 0x7E},
       "Rx J1708 TS=[         9] Chan=[ 2] EB=[off] MID=[128|0x80] PID=[ 84|0x54] DL=[   1]"
       "\n\tDATA-HEXCSUM[7E]\n"},
      {"J1708 sent, checksum flag 0, no data bytes",
       kTx1708Csum,
       {0x08, 0xAC, 0x00},
       "Tx J1708 Pri=[8] Chan=[ 2] MID=[172|0xAC] PID=[  0|0x00] DL=[   0]\n\tDATA-HEX\n"},
      {"J1708 echo on",
       kRx1708Echo,
       {0, 0, 0, 9, 1, 0xAC, 0x00, 0xEA},
       "Rx J1708 TS=[         9] Chan=[ 2] EB=[1] MID=[172|0xAC] PID=[  0|0x00] DL=[   1]"
       "\n\tDATA-HEX[EA]\n"},
      {"J1708 sent with checksum",
       kTx1708Csum,
       {0x08, 0xAC, 0x00, 0xEA, 0x5F},
       "Tx J1708 Pri=[8] Chan=[ 2] MID=[172|0xAC] PID=[  0|0x00] DL=[   2]"
       "\n\tDATA-HEX[EA]CSUM[0x5F]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    const ReportSink sink{nullptr, nullptr, &text, 100000};
    bool ok = false;
    switch (c.kind) {
      case kRx1939:
        ok = FormatRxJ1939(2, sink, c.message, false);
        break;
      case kRx1939Echo:
        ok = FormatRxJ1939(2, sink, c.message, true);
        break;
      case kTx1939:
        ok = FormatTxJ1939(2, sink, c.message);
        break;
      case kRx1708:
        ok = FormatRxJ1708(2, sink, c.message, true, false);
        break;
      case kRx1708Csum:
        ok = FormatRxJ1708(2, sink, c.message, false, false);
        break;
      case kRx1708Echo:
        ok = FormatRxJ1708(2, sink, c.message, true, true);
        break;
      case kTx1708Csum:
        ok = FormatTxJ1708(2, sink, c.message, false);
        break;
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, c.text);
  }
}

// Reads back what a stream received and empties it for the next case.
std::string TakeStream(std::FILE* stream) {
  std::fflush(stream);
  const long size = std::ftell(stream);
  std::string content(static_cast<std::size_t>(size), '\0');
  std::rewind(stream);
  if (size > 0 && std::fread(content.data(), 1, content.size(), stream) != content.size()) {
    content = "<read failed>";
  }
  std::fclose(stream);
  return content;
}

TEST(RP1210MessageText, ShortMessagesRenderNothingAndLongOnesAreCutInTheText) {
  // Each renderer at one byte below its fixed head (refused) and at the head
  // (rendered, no data items).
  enum Kind { kRx1939, kRx1939Echo, kTx1939, kRx1708, kRx1708Echo, kTx1708 };
  struct Case {
    Kind kind;
    std::size_t head;
  };
  const Case cases[] = {{kRx1939, 10}, {kRx1939Echo, 11}, {kTx1939, 6},
                        {kRx1708, 6},  {kRx1708Echo, 7},  {kTx1708, 3}};
  for (const Case& c : cases) {
    for (const std::size_t length : {c.head - 1, c.head}) {
      SCOPED_TRACE(::testing::Message() << "kind " << c.kind << ", " << length << " bytes");
      std::FILE* console = std::tmpfile();
      std::FILE* recording = std::tmpfile();
      ASSERT_NE(console, nullptr);
      ASSERT_NE(recording, nullptr);
      std::string text = "stale";
      const ReportSink sink{console, recording, &text, 1000};
      // The checksum flag is 0 where there is one: no data, so no checksum item.
      const Bytes message(length, 0);
      bool ok = false;
      switch (c.kind) {
        case kRx1939:
          ok = FormatRxJ1939(1, sink, message, false);
          break;
        case kRx1939Echo:
          ok = FormatRxJ1939(1, sink, message, true);
          break;
        case kTx1939:
          ok = FormatTxJ1939(1, sink, message);
          break;
        case kRx1708:
          ok = FormatRxJ1708(1, sink, message, false, false);
          break;
        case kRx1708Echo:
          ok = FormatRxJ1708(1, sink, message, false, true);
          break;
        case kTx1708:
          ok = FormatTxJ1708(1, sink, message, false);
          break;
      }
      const std::string consoleText = TakeStream(console);
      const std::string recordingText = TakeStream(recording);
      if (length < c.head) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(consoleText, "short message (" + std::to_string(length) + " bytes)\n");
        EXPECT_EQ(recordingText, "");
        EXPECT_EQ(text, "");
      } else {
        EXPECT_TRUE(ok);
        EXPECT_NE(text.find("DL=[   0]\n\tDATA-HEX\n"), std::string::npos) << text;
        EXPECT_EQ(consoleText, text);
        EXPECT_EQ(recordingText, text);
      }
    }
  }

  std::string text;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  const Bytes longMessage =
      Concat({0, 0, 0, 1, 0xCA, 0xFE, 0x00, 0x86, 0x00, 0xFF}, Bytes(1000, 7));
  std::string full;
  EXPECT_TRUE(FormatRxJ1939(1, ReportSink{nullptr, nullptr, &full, 1u << 20}, longMessage, false));
  EXPECT_TRUE(FormatRxJ1939(1, ReportSink{out, nullptr, &text, 50}, longMessage, false));
  EXPECT_EQ(text, full.substr(0, 49));
  // The stream gets the whole rendering.
  std::fflush(out);
  EXPECT_EQ(std::ftell(out), static_cast<long>(full.size()));
  EXPECT_EQ(full.size() - full.find("\n\tDATA-HEX"), 10u + 4 * 1000 + 1);
  std::fclose(out);
}

}  // namespace
}  // namespace qbx::rp1210client
