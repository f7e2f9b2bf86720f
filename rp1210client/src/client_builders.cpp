// The messages and commands the programs send through the bound library.
#include <cstdio>
#include <string>

#include "qbx/platform/clock.h"
#include "qbx/platform/message_box.h"
#include "qbx/rp1210client/message_builders.h"
#include "qbx/rp1210client/message_text.h"
#include "qbx/rp1210client/rp1210_client.h"

namespace qbx::rp1210client {

namespace {

// Time the target controller gets to act on a J1587 fault clear.
constexpr plat::Millis kJ1587FaultClearSettleMs = 100;

// The pointer refers to the array's own storage, so the array must outlive the send; callers pass
// a named local. Nothing terminates the bytes, which is why the length always travels beside the
// pointer.
template <std::size_t N>
const char* Chars(const std::array<std::uint8_t, N>& bytes) {
  return reinterpret_cast<const char*>(bytes.data());
}

// Callers may pass null when they don't need the RP1210 code.
void Store(short* result, short value) {
  if (result != nullptr) *result = value;
}

}  // namespace

// Returns the RP1210 code itself, with kNoErrors for success, unlike the methods below that return
// 1 or 0. The sink's text is cleared first, so it doesn't carry over what an earlier call left
// there.
short CRP1210Client::SetAllFiltersToPass(short clientId, const ReportSink& sink) {
  sink.ClearText();
  const short result = SendCommand(rp1210::kCmdSetAllFiltersToPass, clientId, nullptr, 0);
  if (result != rp1210::kNoErrors) {
    PrintRP1210Error("RP1210_Set_All_Filters_States_to_Pass", result, sink);
    return result;
  }
  sink.Write("\nRP1210_Set_All_Filters_States_to_Pass - SUCCESS\n\n");
  return rp1210::kNoErrors;
}

// Returns 1 when the library accepts the command and 0 when it refuses; the refusal code goes to
// the sink and isn't returned.
int CRP1210Client::ProtectJ1939Address(short clientId, std::uint8_t address,
                                       const ReportSink& sink) {
  // Not const, because the cast below hands SendCommand a plain char pointer.
  std::array<std::uint8_t, 10> data = MakeProtectAddressData(address);
  const short result =
      SendCommand(rp1210::kCmdProtectJ1939Address, clientId, reinterpret_cast<char*>(data.data()),
                  static_cast<short>(data.size()));
  if (result == rp1210::kNoErrors) {
    sink.WriteStreams("RP1210_SendCommand(\"Protect_J1939_Address\") OK \n");
    return 1;
  }
  PrintRP1210Error("Protect_J1939_Address", result, sink);
  return 0;
}

int CRP1210Client::SendRequestPGN(short clientId, std::uint32_t pgn, std::FILE* out1,
                                  std::FILE* out2, std::uint8_t source, std::uint8_t destination,
                                  short* sendResult) {
  // Stored before the address check, so a return of 0 with kNoErrors means nothing was sent, while
  // 0 with another code means the send failed.
  Store(sendResult, rp1210::kNoErrors);
  if (source == kNoOwnAddress) return 0;
  const auto message = MakeRequestPgnMessage(pgn, source, destination);
  const short result =
      SendMessage(clientId, Chars(message), static_cast<short>(message.size()), 0, 0);
  Store(sendResult, result);
  if (result != rp1210::kNoErrors) {
    std::string text;
    // The text is a local that ends with this block; what the caller keeps is the stored code and
    // the output on the two streams.
    PrintRP1210Error("RP1210_SendMessage", result, ReportSink{out1, out2, &text, 500});
    return 0;
  }
  // Reached after a successful send, so the streams don't show a refused request as transmitted.
  FormatTxJ1939(clientId, ReportSink{out1, out2, nullptr, 0}, message);
  return 1;
}

// Same result convention as SendRequestPGN, but without an address check: the MID comes from the
// caller and is used as given.
int CRP1210Client::SendJ1587Request(short clientId, std::uint8_t pid, std::FILE* out1,
                                    std::FILE* out2, std::uint8_t ownMid, short* sendResult) {
  const auto message = MakeJ1587RequestMessage(ownMid, pid);
  const short result =
      SendMessage(clientId, Chars(message), static_cast<short>(message.size()), 0, 0);
  Store(sendResult, result);
  if (result != rp1210::kNoErrors) {
    std::string text;
    PrintRP1210Error("RP1210_SendMessage", result, ReportSink{out1, out2, &text, 500});
    return 0;
  }
  FormatTxJ1708(clientId, ReportSink{out1, out2, nullptr, 0}, message, true);
  return 1;
}

int CRP1210Client::SendJ1939FaultClear(short* result, short clientId, std::uint8_t source,
                                       std::uint8_t destination) {
  // Sending from an address the program does not hold would speak for another
  // node on the bus.
  if (source == kNoOwnAddress) {
    // No error is stored for a message that was held back, so callers must look at the return
    // value too.
    Store(result, rp1210::kNoErrors);
    return 0;
  }
  const auto message = MakeJ1939FaultClearMessage(source, destination);
  const short r = SendMessage(clientId, Chars(message), static_cast<short>(message.size()), 0, 0);
  Store(result, r);
  return r == rp1210::kNoErrors ? 1 : 0;
}

// Writes no report of its own; a failure shows in the return value and in the stored code.
int CRP1210Client::SendJ1587FaultClear(short* result, short clientId, std::uint8_t targetMid) {
  const auto message = MakeJ1587FaultClearMessage(targetMid);
  const short r = SendMessage(clientId, Chars(message), static_cast<short>(message.size()), 0, 0);
  Store(result, r);
  // Runs after a failed send as well, so the call takes at least this long either way. The code is
  // already stored in r, and the wait doesn't change it.
  plat::Delay(kJ1587FaultClearSettleMs);
  return r == rp1210::kNoErrors ? 1 : 0;
}

int CRP1210Client::SendTripReset(short* result, short clientId, std::uint8_t source,
                                 std::uint8_t destination, std::FILE* out1, std::FILE* out2) {
  // Checked before the message is built; unlike the J1939 fault clear, this case also tells the
  // user through the streams.
  if (source == kNoOwnAddress) {
    Store(result, rp1210::kNoErrors);
    ReportSink{out1, out2, nullptr, 0}.WriteStreams(
        "Trip reset not sent: no J1939 address claimed.\n");
    return 0;
  }
  const auto message = MakeTripResetMessage(source, destination);
  const short r = SendMessage(clientId, Chars(message), static_cast<short>(message.size()), 0, 0);
  Store(result, r);
  if (r != rp1210::kNoErrors) {
    // Here the text is needed after the report: PrintRP1210Error fills it through the sink and the
    // message box then shows it, so it must be declared outside the sink.
    std::string text;
    PrintRP1210Error("RP1210_SendMessage()", r, ReportSink{out1, out2, &text, 1000});
    plat::MessageBox(text, ProgramTitle(), plat::kMbOk);
    return 0;
  }
  return 1;
}

}  // namespace qbx::rp1210client
