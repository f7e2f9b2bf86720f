// The bytes the programs send through RP1210, the guards that keep them from
// sending, and the error report, against a recording function table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "qbx/rp1210client/error_names.h"
#include "qbx/rp1210client/message_builders.h"
#include "qbx/rp1210client/rp1210_client.h"
#include "qbx/rp1210client/testing/scripted_rp1210.h"
#include "test_support.h"

namespace qbx::rp1210client {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;

enum class Kind { kMessage, kCommand };

struct Call {
  // The recorder keeps sends and commands in one list, and this tells them apart.
  Kind kind;
  short client;
  short command;  // commands only
  Bytes bytes;
  short notify;
  short block;
};

// What the library saw, and what it answers.
struct Recorder {
  std::vector<Call> calls;
  // Read at the time of each call, so a test can change the library's answer after the table has
  // been handed to the client.
  short result = 0;
  std::string errorText = "Message too long";
};

// A library that records every send and command into `r` and answers with its
// result.
void Script(testing::ScriptedRp1210& library, Recorder& r) {
  // The functions installed here hold a reference to r, which must outlive the library.
  library.send = [&r](short client, const char* message, short length, short notify, short block) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(message);
    // The bytes are copied because the pointer belongs to the caller; -1 fills the command field,
    // which a send does not have.
    r.calls.push_back({Kind::kMessage, client, -1, Bytes(p, p + length), notify, block});
    return r.result;
  };
  library.command = [&r](short command, short client, char* data, short length) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(data);
    // A command without data may pass a null pointer, which is recorded as an empty byte list.
    r.calls.push_back({Kind::kCommand, client, command, p ? Bytes(p, p + length) : Bytes(), 0, 0});
    return r.result;
  };
  // Writes up to 200 bytes: more than the report keeps, as a careless library might.
  library.errorText = [&r](short, char* text) -> short {
    std::snprintf(text, 200, "%s", r.errorText.c_str());
    return 0;
  };
  library.version = [](char*, char*, char*, char*) {};
}

std::string StreamText(std::FILE* f) {
  // C streams need a flush or a reposition between writing and reading. Reading starts at the
  // beginning, so the result is everything written so far, not just the latest report.
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
  return s;
}

class RP1210BuildersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library has to be scripted before its table is given to the client, which accepts only a
    // complete one.
    Script(library_, recorder_);
    client_.SetProgramTitle("Builder Test Program");
    ASSERT_EQ(client_.UseFunctionTable(library_.Table()), 1);
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
  }
  void TearDown() override { std::fclose(out_); }

  // Members are destroyed in reverse order, so the client goes first, while the library and the
  // recorder it reaches are still there.
  testing::RecordedBoxes boxes_;
  Recorder recorder_;
  testing::ScriptedRp1210 library_;
  CRP1210Client client_;
  std::FILE* out_ = nullptr;
};

TEST_F(RP1210BuildersTest, EachSendCarriesTheDocumentedBytes) {
  struct Case {
    const char* name;
    std::function<int(CRP1210Client&)> send;
    Kind kind;
    short command;
    Bytes bytes;
  };
  // Declared ahead of the cases because several of their functions store its address. -1 means
  // "not written", which separates the operations that report a result from those that do not.
  short result = -1;
  // J1939 messages start with the PGN, low byte first, then priority, source and destination. In
  // the 0x1FEE5 request, 250 becomes FA, 0x17 stays, and the wanted PGN follows as E5 FE 01. A
  // J1587 message has the sender second: 172 is AC, and PID 84 is 54. In the fault clear, the 03
  // after C3 counts the three bytes that follow.
  const std::vector<Case> cases = {
      {"filters to pass",
       [](CRP1210Client& c) { return c.SetAllFiltersToPass(3, {}); },
       Kind::kCommand,
       3,
       {}},
      {"protect 249",
       [](CRP1210Client& c) { return c.ProtectJ1939Address(3, 249, {}); },
       Kind::kCommand,
       19,
       {0xF9, 0x00, 0x00, 0x60, 0x01, 0x00, 0x81, 0x00, 0x00, 0x00}},
      {"request 65226 249->0",
       [](CRP1210Client& c) { return c.SendRequestPGN(3, 65226, nullptr, nullptr, 249, 0); },
       Kind::kMessage,
       0,
       {0x00, 0xEA, 0x00, 0x06, 0xF9, 0x00, 0xCA, 0xFE, 0x00}},
      {"request 0x1FEE5 250->0x17",
       [](CRP1210Client& c) { return c.SendRequestPGN(3, 0x1FEE5, nullptr, nullptr, 250, 0x17); },
       Kind::kMessage,
       0,
       {0x00, 0xEA, 0x00, 0x06, 0xFA, 0x17, 0xE5, 0xFE, 0x01}},
      {"fault clear from the claimed 250",
       [&result](CRP1210Client& c) { return c.SendJ1939FaultClear(&result, 3, 250, 0xFF); },
       Kind::kMessage,
       0,
       {0x00, 0xEA, 0x00, 0x06, 0xFA, 0xFF, 0xCC, 0xFE, 0x00}},
      {"fault clear from the claimed 249",
       [&result](CRP1210Client& c) { return c.SendJ1939FaultClear(&result, 3, 249, 0x00); },
       Kind::kMessage,
       0,
       {0x00, 0xEA, 0x00, 0x06, 0xF9, 0x00, 0xCC, 0xFE, 0x00}},
      {"trip reset 249->0",
       [&result](CRP1210Client& c) {
         return c.SendTripReset(&result, 3, 249, 0, nullptr, nullptr);
       },
       Kind::kMessage,
       0,
       {0x00, 0xDE, 0x00, 0x06, 0xF9, 0x00, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"J1587 request PID 84 as 172",
       [](CRP1210Client& c) { return c.SendJ1587Request(3, 84, nullptr, nullptr, 172); },
       Kind::kMessage,
       0,
       {0x08, 0xAC, 0x00, 0x54}},
      {"J1587 fault clear MID 128",
       [&result](CRP1210Client& c) { return c.SendJ1587FaultClear(&result, 3, 128); },
       Kind::kMessage,
       0,
       {0x08, 0xAC, 0xC3, 0x03, 0x80, 0x00, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so the count of one below also rules out extra sends.
    recorder_.calls.clear();
    result = -1;
    const int r = c.send(client_);
    // Command 3, the filter command, hands back the library's code, where 0 is success; the other
    // operations return 1.
    EXPECT_EQ(r, c.kind == Kind::kCommand && c.command == 3 ? 0 : 1);
    ASSERT_EQ(recorder_.calls.size(), 1u);
    const Call& call = recorder_.calls[0];
    EXPECT_EQ(call.kind, c.kind);
    EXPECT_EQ(call.client, 3);
    EXPECT_EQ(call.bytes, c.bytes);
    if (c.kind == Kind::kCommand) {
      EXPECT_EQ(call.command, c.command);
    } else {
      // Never blocking, never notifying.
      EXPECT_EQ(call.notify, 0);
      EXPECT_EQ(call.block, 0);
    }
    // Still -1 for the cases that were given no result pointer.
    if (result != -1) {
      EXPECT_EQ(result, 0);
    }
  }
}

TEST_F(RP1210BuildersTest, WithoutAClaimedAddressNothingIsSent) {
  short result = -1;
  // Source 255 means that no address was claimed. The call returns 0 and still writes 0 to result,
  // so a caller cannot take an old value for an error from the library.
  EXPECT_EQ(client_.SendRequestPGN(3, 65226, out_, nullptr, 255, 0, &result), 0);
  EXPECT_EQ(result, 0);
  result = -1;
  EXPECT_EQ(client_.SendJ1939FaultClear(&result, 3, 255, 0), 0);
  EXPECT_EQ(result, 0);
  result = -1;
  EXPECT_EQ(client_.SendTripReset(&result, 3, 255, 0, out_, nullptr), 0);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(recorder_.calls.empty());
  // The request was given the same stream but writes nothing to it; only the trip reset explains
  // itself.
  EXPECT_EQ(StreamText(out_), "Trip reset not sent: no J1939 address claimed.\n");
  EXPECT_EQ(boxes_.presenter->Count(), 0u);
}

TEST_F(RP1210BuildersTest, SuccessReportsGoWhereTheirOperationSays) {
  std::string text = "old";
  EXPECT_EQ(client_.SetAllFiltersToPass(3, {out_, nullptr, &text, 1000}), 0);
  // The earlier "old" is gone: a report replaces the text and does not add to it.
  EXPECT_EQ(text, "\nRP1210_Set_All_Filters_States_to_Pass - SUCCESS\n\n");

  text.clear();
  EXPECT_EQ(client_.ProtectJ1939Address(3, 250, {out_, nullptr, &text, 1000}), 1);
  EXPECT_EQ(text, "");  // the OK line is for the streams only

  EXPECT_EQ(client_.SendRequestPGN(3, 65226, out_, nullptr, 249, 0), 1);
  // The stream holds the output of all three calls in order. In the last line, 59904 is 0xEA00,
  // the request itself, while the requested PGN appears as the three data bytes.
  EXPECT_EQ(StreamText(out_),
            "\nRP1210_Set_All_Filters_States_to_Pass - SUCCESS\n\n"
            "RP1210_SendCommand(\"Protect_J1939_Address\") OK \n"
            "Tx J1939 Chan=[ 3] PGN=[59904|0xEA00] PF=[0xEA|234] PS=[PDU1-DS|0x00|  0] HOW=[N/A] "
            "P=[6] SRC=[249] DST=[  0] DL=[   3]\n\tDATA-HEX[CA][FE][00]\n");
}

TEST_F(RP1210BuildersTest, FailuresAreReportedAndReturned) {
  // From here on every send and command answers 141.
  recorder_.result = 141;
  short result = -1;
  std::string text;

  // The filter call returns the code itself. The others return 0 for failure and pass 141 out
  // through result where they have one.
  EXPECT_EQ(client_.SetAllFiltersToPass(3, {nullptr, nullptr, &text, 1000}), 141);
  EXPECT_THAT(text, StartsWith("RP1210_Set_All_Filters_States_to_Pass: Message too long\n"));
  EXPECT_EQ(client_.ProtectJ1939Address(3, 249, {nullptr, nullptr, &text, 1000}), 0);
  EXPECT_THAT(text, StartsWith("Protect_J1939_Address: Message too long\n"));
  EXPECT_EQ(client_.SendJ1939FaultClear(&result, 3, 249, 0), 0);
  EXPECT_EQ(result, 141);

  result = -1;
  EXPECT_EQ(client_.SendRequestPGN(3, 65226, out_, nullptr, 249, 0, &result), 0);
  EXPECT_THAT(StreamText(out_), StartsWith("RP1210_SendMessage: Message too long\n"));
  EXPECT_EQ(result, 141);
  result = -1;
  EXPECT_EQ(client_.SendJ1587Request(3, 84, nullptr, nullptr, 172, &result), 0);
  EXPECT_EQ(result, 141);

  result = -1;
  EXPECT_EQ(client_.SendTripReset(&result, 3, 249, 0, nullptr, nullptr), 0);
  EXPECT_EQ(result, 141);
  const auto boxes = boxes_.presenter->Requests();
  // Six operations failed, but only one message box was shown.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Builder Test Program");
  EXPECT_THAT(boxes[0].text, StartsWith("RP1210_SendMessage(): Message too long\n"));
  EXPECT_THAT(boxes[0].text, HasSubstr("ERR_MESSAGE_TOO_LONG"));
}

TEST_F(RP1210BuildersTest, ErrorReportHasThreePiecesAndIsCutToItsText) {
  // The name has 20 characters, so 25 spaces fill a column of 45 before the code.
  const std::string known = "RP1210_SendMessage: Message too long\n" +
                            std::string("ERR_MESSAGE_TOO_LONG") + std::string(25, ' ') +
                            " 141 \"Message too long\"\n\n";
  std::string text;
  client_.PrintRP1210Error("RP1210_SendMessage", 141, {out_, nullptr, &text, 1000});
  EXPECT_EQ(text, known);
  EXPECT_EQ(StreamText(out_), known);

  // A code without a standard name still gets the library's own text, with a different second
  // line.
  client_.PrintRP1210Error("RP1210_SendMessage", 300, {nullptr, nullptr, &text, 1000});
  EXPECT_EQ(text,
            "RP1210_SendMessage: Message too long\n"
            "Error code undefined for error [300].  Error Text = \"Message too long\"\n\n");

  // The streams get it all; the text what a buffer of 20 bytes holds.
  std::FILE* second = std::tmpfile();
  client_.PrintRP1210Error("RP1210_SendMessage", 141, {nullptr, second, &text, 20});
  // The limit counts the terminator, so 20 leaves 19 characters.
  EXPECT_EQ(text, known.substr(0, 19));
  EXPECT_EQ(StreamText(second), known);
  std::fclose(second);

  // A library that writes a longer text than the report keeps.
  recorder_.errorText = std::string(150, 'x');
  client_.PrintRP1210Error("F", 141, {nullptr, nullptr, &text, 1000});
  // Of the 150 characters, 99 are kept, and the line break still follows them.
  EXPECT_THAT(text, StartsWith("F: " + std::string(99, 'x') + "\n"));
}

TEST(RP1210ErrorNames, TableBoundariesAndGaps) {
  struct Case {
    int code;
    const char* name;  // nullptr: not in the table
  };
  // Codes are picked in pairs around the ends of runs, such as 162 and 163 or 202 and 203, to
  // catch a search that returns a neighbour for a code in a gap. -1 lies below the first entry.
  const Case cases[] = {
      {0, "NO_ERRORS"},
      {128, "ERR_DLL_NOT_INITIALIZED"},
      {162, "ERR_HARDWARE_STATUS_CHANGE"},
      {163, nullptr},
      {202, "ERR_INI_FILE_NOT_IN_WIN_DIR"},
      {203, nullptr},
      {458, "ERR_ISO15765_BAUD_SET_NONSTANDARD"},
      {999, nullptr},
      {-1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const char* name = RP1210ErrorName(c.code);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr);
    } else {
      EXPECT_STREQ(name, c.name);
    }
  }
  // The table closes with an end mark that has no name, so new codes belong before it.
  EXPECT_EQ(RP1210ErrorNameTable.back().code, kErrorNameTableEnd);
  EXPECT_EQ(RP1210ErrorNameTable.back().name, nullptr);
}

TEST(RP1210SendBuffers, J1939RebuildPutsTheHeadInFrontOfTheData) {
  struct Case {
    std::uint8_t priority;
    int transportFlag;
    std::uint8_t how;
  };
  // The how byte keeps the low three bits of the priority, so 14 becomes 6. The top bit is set
  // unless the transport flag is 1: 14 with flag 0 gives 0x86, with flag 1 it gives 0x06.
  const Case cases[] = {{14, 0, 0x86}, {14, 1, 0x06}, {6, 2, 0x86}, {3, 1, 0x03}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.priority) * 10 + c.transportFlag);
    // A filler that is neither data nor zero, so bytes left uncleared at the end would show.
    Bytes buffer(20, 0xEE);
    for (std::uint8_t i = 0; i < 8; ++i) buffer[i] = static_cast<std::uint8_t>(i + 1);
    // Passed by reference: the data length goes in, and the message length, six bytes more, comes
    // out.
    std::size_t length = 8;
    ASSERT_TRUE(
        BuildJ1939SendBuffer(0x00FEF1, c.priority, 0x25, 0xFF, c.transportFlag, length, buffer));
    EXPECT_EQ(length, 14u);
    // The data moved over itself intact; the rest is cleared.
    EXPECT_EQ(buffer, (Bytes{0xF1, 0xFE, 0x00, c.how, 0x25, 0xFF, 1, 2, 3, 4,
                             5,    6,    7,    8,     0,    0,    0, 0, 0, 0}));
  }
}

TEST(RP1210SendBuffers, RebuildRefusesWhatDoesNotFit) {
  struct Case {
    std::size_t bufferSize;
    std::size_t length;
    bool j1939;
    bool fits;
  };
  // The J1939 head takes 6 bytes, so 8 of data need 14 and fail in 13. The J1708 head takes 3, so
  // 8 need 11, and 1998 need 2001, one more than the buffer has. A buffer of 4 is smaller than the
  // stated data itself.
  const Case cases[] = {
      {14, 8, true, true},  {13, 8, true, false},  {4, 8, true, false},
      {11, 8, false, true}, {10, 8, false, false}, {2000, 1998, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bufferSize * 10 + c.j1939);
    Bytes buffer(c.bufferSize, 0x5A);
    const Bytes before = buffer;
    std::size_t length = c.length;
    const bool built = c.j1939 ? BuildJ1939SendBuffer(0xFECA, 6, 1, 2, 0, length, buffer)
                               : BuildJ1708SendBuffer(128, 84, length, buffer);
    EXPECT_EQ(built, c.fits);
    if (!c.fits) {
      // A refusal changes neither the length nor the bytes, so the caller still has its data as it
      // was.
      EXPECT_EQ(length, c.length);
      EXPECT_EQ(buffer, before);
    }
  }
  Bytes j1708 = {0x10, 0x20, 0, 0, 0};
  std::size_t length = 2;
  ASSERT_TRUE(BuildJ1708SendBuffer(128, 84, length, j1708));
  EXPECT_EQ(length, 5u);
  // Three head bytes and two of data fill the buffer exactly, with MID 128 and PID 84 just ahead
  // of the data.
  EXPECT_EQ(j1708, (Bytes{0x03, 128, 84, 0x10, 0x20}));
}

}  // namespace
}  // namespace qbx::rp1210client
