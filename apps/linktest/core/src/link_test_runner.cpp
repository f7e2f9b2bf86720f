/*
 * Drives one link test and reports through the sinks as it goes. Run shows the version block,
 * binds the library, holds a use of it and connects; only a good connect leads to TestConnection
 * and the disconnect. RunContext carries the client, sinks and streams for that one run, while the
 * two states and the message count travel in the RunResult. The pair of states picks the verdict,
 * so a change to where they are set changes which text the user gets. A library that does not bind
 * ends the run without a verdict.
 */
#include "qbx/linktest/link_test_runner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qbx/linktest/texts.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/library.h"
#include "qbx/rp1210client/message_builders.h"
#include "qbx/rp1210client/rp1210_client.h"
#include "qbx/rp1210client/text_helpers.h"

namespace qbx::linktest {

namespace {

constexpr std::uint8_t kClaimAddress = 249;
constexpr plat::Millis kLoopBoxWaitMs = 250;

// Queried and shown in this order, one status line per key whether or not it is found.
constexpr const char* kVersionKeys[] = {"CompanyName",    "FileDescription",  "FileVersion",
                                        "LegalCopyright", "OriginalFilename", "ProductName",
                                        "ProductVersion"};

// A text a vendor's library wrote into a zeroed buffer, read no further than
// the buffer even when the library left it unterminated.
std::string BufferText(const std::vector<char>& buffer) {
  return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

// One character of a version text as the status line shows it.
char FirstCharacter(const std::vector<char>& buffer) {
  // The buffers start zeroed, so a text the library never wrote shows as '?' and the line keeps
  // its shape.
  return buffer[0] != '\0' ? buffer[0] : '?';
}

// Holds references to the client and the sinks, so it must not outlive them; Run keeps it on its
// own stack. The methods can be const because what changes lives in the RunResult passed in.
class RunContext {
 public:
  RunContext(rp1210client::CRP1210Client& client, const RunSinks& sinks, std::FILE* out,
             std::FILE* err)
      : client_(client), sinks_(sinks), out_(out), err_(err) {}

  void Status(const std::string& line) const {
    // Calling an empty std::function throws std::bad_function_call, hence the test here and in the
    // other two.
    if (sinks_.statusLine) sinks_.statusLine(line);
  }
  void Data(const std::string& line) const {
    if (sinks_.dataLine) sinks_.dataLine(line);
  }
  void States(RunResult& result) const {
    if (sinks_.states) sinks_.states(result.statusState, result.dataState);
  }

  void ReportRP1210Error(const char* functionName, int code) const {
    std::vector<char> text(LinkTestRunner::kTextBufferSize, '\0');
    // The function pointer may be null. The zeroed buffer then gives an empty library text, and
    // the line still carries the table's text for the code.
    if (client_.Functions().getErrorMsg != nullptr) {
      client_.Functions().getErrorMsg(static_cast<short>(code), text.data());
    }
    Status(Rp1210ErrorLine(functionName, code, BufferText(text)));
  }

  void VersionBlock(const std::string& fileName,
                    const std::optional<plat::VersionInfo>& info) const {
    // A missing version block only gives a warning; the run goes on to bind the library either
    // way.
    if (!info) {
      Status("Warning:  GetFileVersionInfoSize() failed on DLL [" + fileName +
             "].\r\n->Cannot display DLL version information.");
      return;
    }
    const auto translations = info->QueryTranslations("\\VarFileInfo\\Translation");
    if (!translations || translations->empty()) {
      Status("Warning:  VerQueryValue(\"\\VarFileInfo\\Translation\") failed on [" + fileName +
             "].\r\n->Cannot display DLL version information.");
      return;
    }
    // Only the first language and code page pair is queried. With 0x0409 and 0x04b0 the path
    // becomes \StringFileInfo\040904b0\CompanyName.
    const plat::VersionTranslation first = translations->front();
    for (const char* key : kVersionKeys) {
      char query[96];
      std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", first.language,
                    first.codePage, key);
      if (std::optional<std::string> value = info->QueryString(query)) {
        rp1210client::TrimWhiteSpace(*value);
        char head[64];
        // Key names are padded and cut to 20 characters so the values line up: "FileVersion" (11)
        // gets 9 spaces.
        std::snprintf(head, sizeof head, ": %-20.20s ", key);
        Status(fileName + head + *value);
      } else {
        Status(std::string("Warning:  VerQueryValue() Parameter \"") + key +
               "\" not found in DLL file information.");
      }
    }
  }

  void Versions(short clientId) const {
    const auto& fns = client_.Functions();
    std::vector<std::vector<char>> v(4, std::vector<char>(LinkTestRunner::kTextBufferSize, '\0'));
    // The buffers are, in order, the two parts of the DLL version and the two parts of the API
    // version; swapping them would mislabel the line below.
    fns.readVersion(v[0].data(), v[1].data(), v[2].data(), v[3].data());
    std::string line = "[RP1210_ReadVersion] Returns DLL Version = ";
    line += FirstCharacter(v[0]);
    line += '.';
    line += FirstCharacter(v[1]);
    line += ", API Version = ";
    line += FirstCharacter(v[2]);
    line += '.';
    line += FirstCharacter(v[3]);
    Status(line);

    if (fns.readDetailedVersion == nullptr) {
      Status(
          "INFORMATIONAL:  The function [RP1210_ReadDetailedVersion] was not found in "
          "DLL.\r\n-> This DLL is most likely an older RP1210A DLL, not RP1210B.");
      return;
    }
    std::vector<std::vector<char>> d(3, std::vector<char>(LinkTestRunner::kTextBufferSize, '\0'));
    const short r = fns.readDetailedVersion(clientId, d[0].data(), d[1].data(), d[2].data());
    if (r != 0) {
      // What a failed call left in the buffers is not a version.
      Status("[RP1210_ReadDetailedVersion] Returns API=?, DLL=?, FW=?");
      ReportRP1210Error("RP1210_ReadDetailedVersion", r);
      return;
    }
    Status("[RP1210_ReadDetailedVersion] Returns API=" + BufferText(d[0]) +
           ", DLL=" + BufferText(d[1]) + ", FW=" + BufferText(d[2]));
  }

  void LookForLoopBox(short clientId, std::vector<char>& buffer) const {
    Status("Looking for Varnholt Group PLC LoopBox.");
    const auto request = rp1210client::MakeJ1587RequestMessage(rp1210client::kJ1587ServiceToolMid,
                                                               LoopBoxReply::kPid);
    const short sent = client_.SendMessage(clientId, reinterpret_cast<const char*>(request.data()),
                                           static_cast<short>(request.size()), 0, 0);
    // A failed send does not end the search: the wait and the read still follow.
    if (sent != 0) {
      std::string text;
      client_.PrintRP1210Error("RP1210_SendMessage", sent,
                               rp1210client::ReportSink{out_, nullptr, &text, 1000});
    }
    // Gives the box time to answer before the single read below. A later reply is still noticed,
    // because ReadBus parses each J1708 message too.
    plat::Delay(kLoopBoxWaitMs);
    const short r =
        client_.Functions().readMessage(clientId, buffer.data(), LinkTestRunner::kBufferSize, 0);
    if (r > 0) {
      // The returned length is capped at the buffer size, so the parser can't be led past the end
      // by a larger count.
      if (auto version =
              LoopBoxReply::Parse(buffer.data(), std::min<int>(r, LinkTestRunner::kBufferSize))) {
        Status("VH PLC LoopBox Firmware Version = " + *version);
      }
    }
  }

  // The connect and its line; the client id, or the failed connect's code
  // with both states failed.
  short Connect(const RunChoice& choice, RunResult& result) const {
    const short id = client_.ClientConnect(0, static_cast<short>(choice.deviceId),
                                           choice.protocol.c_str(), 0, 0, 0);
    const bool failed = rp1210::ConnectFailed(id);
    Status("[RP1210_ClientConnect (Device=" + std::to_string(choice.deviceId) + ", Protocol=" +
           choice.protocol + ", 0, 0, 0)] - " + (failed ? "Connect FAILED." : "Connect SUCCESS."));
    result.statusState = failed ? kStateFailed : kStatePassed;
    // No read follows a failed connect, so the data state has to be set here; failed with failed
    // selects the no-connection verdict. After a good connect it stays at not run until the first
    // message arrives.
    if (failed) result.dataState = kStateFailed;
    States(result);
    return id;
  }

  // Everything between the connect and the disconnect.
  void TestConnection(short id, const RunChoice& choice, const std::string& fileName,
                      RunResult& result) const {
    if (choice.protocol == "J1939") ClaimAddress(id);
    Versions(id);
    // RP1210 clients start with their filters discarding messages, so this must come before the
    // reads, or a busy bus would look silent. A failure is reported and the test goes on.
    if (client_.SendCommand(rp1210::kCmdSetAllFiltersToPass, id, nullptr, 0) == 0) {
      Status("[RP1210_Set_All_Filters_States_to_Pass] Returns SUCCESS.");
    } else {
      Status("[RP1210_Set_All_Filters_States_to_Pass] Returns FAILURE.");
    }
    // One buffer for the run: a short message must not be judged by the bytes
    // an earlier, longer one left in it.
    std::vector<char> buffer(LinkTestRunner::kBufferSize, '\0');
    const bool j1708 = choice.protocol == "J1708";
    if (j1708) LookForLoopBox(id, buffer);
    Status("Attempting read of the [" + choice.protocol + "] databus using DLL[" + fileName +
           "] and Device[" + std::to_string(choice.deviceId) + "]");
    ReadBus(id, j1708, buffer, result);
    // The count covers ReadBus alone; a message taken by LookForLoopBox is not in it.
    if (result.messagesSeen == 0) {
      result.dataState = kStateFailed;
      Status("RP1210_ReadMessage() FAILED.  Failure to see messages on databus!");
    } else {
      result.dataState = kStatePassed;
      Status("RP1210_ReadMessage() SUCCESS.  There were " + std::to_string(result.messagesSeen) +
             " messages seen in " + std::to_string(LinkTestRunner::kReadSeconds) + " seconds.");
    }
    States(result);
  }

  void ClaimAddress(short id) const {
    std::string text;
    // Success is 1 here, unlike the RP1210 calls in this class, where 0 is success. A failed claim
    // gives only a warning, and the run continues.
    if (client_.ProtectJ1939Address(id, kClaimAddress,
                                    rp1210client::ReportSink{out_, err_, &text, 1000}) == 1) {
      Status("Claim of J1939 Address [" + std::to_string(kClaimAddress) + "] successful.");
    } else {
      Status("Warning:  Cannot claim J1939 Address of [" + std::to_string(kClaimAddress) +
             "]. Is there another PC on the data bus?");
    }
  }

  // Reads for the run's seconds of monotonic time (a step of the calendar
  // clock neither stretches nor cuts the read): a data line per message, a
  // status line per error.
  void ReadBus(short id, bool j1708, std::vector<char>& buffer, RunResult& result) const {
    const auto& fns = client_.Functions();
    // 5 seconds times 1000 gives 5000 ms. The limit is tested after the read, so at least one read
    // takes place.
    const plat::Millis end = plat::Now() + plat::Millis{LinkTestRunner::kReadSeconds} * 1000;
    do {
      // The last argument 0 asks for a read that does not block. A positive result is the message
      // length, 0 means nothing waiting, and a negative one is an error code with its sign turned:
      // -128 is reported as 128.
      const short r = fns.readMessage(id, buffer.data(), LinkTestRunner::kBufferSize, 0);
      if (r > 0) {
        const int length = std::min<int>(r, LinkTestRunner::kBufferSize);
        ++result.messagesSeen;
        // Sent for the first message only, so the window shows traffic at once without a state
        // call for each message.
        if (result.dataState != kStatePassed) {
          result.dataState = kStatePassed;
          States(result);
        }
        Data(DataLineFormatter(buffer.data(), length));
        if (j1708) {
          if (auto version = LoopBoxReply::Parse(buffer.data(), length)) {
            Status("Found VH PLC LoopBox, Firmware Version = " + *version);
          }
        }
      } else if (r < 0) {
        ReportRP1210Error("RP1210_ReadMessage", -r);
      }
      // Without this pause, a silent bus would keep the loop spinning for the whole read.
      plat::Delay(1);
    } while (plat::Now() <= end);
  }

  rp1210client::CRP1210Client& client_;
  const RunSinks& sinks_;
  std::FILE* out_;
  std::FILE* err_;
};

}  // namespace

// Installs the real version reader and binder as defaults. Run calls both untested, so a
// replacement set through the setters must be callable.
LinkTestRunner::LinkTestRunner(rp1210client::CRP1210Client& client)
    : client_(client),
      versionReader_(&LinkTestRunner::ReadLibraryVersion),
      binder_([](rp1210client::CRP1210Client& c, const std::string& file) {
        return c.LoadRP1210Library(file);
      }) {}

std::optional<plat::VersionInfo> LinkTestRunner::ReadLibraryVersion(const std::string& fileName) {
  // Loading by bare name lets the loader's own search decide which file is meant. The probe must
  // live until LibraryPath has turned its handle into a path.
  const plat::Library probe(fileName);
  if (!probe) return std::nullopt;
  return plat::ReadVersionInfo(plat::LibraryPath(probe.Handle()));
}

RunResult LinkTestRunner::Run(const RunChoice& choice, const RunSinks& sinks) {
  RunResult result;
  result.readSeconds = kReadSeconds;
  const RunContext run(client_, sinks, out_, err_);
  // Sends not run for both states first, which clears what an earlier run left in the windows.
  run.States(result);

  std::string fileName = choice.implementationName + ".DLL";
  // "Abc" gives "ABC.DLL" for the loader and the status lines; the verdict's head keeps the name
  // as chosen.
  rp1210client::MakeUpper(fileName);
  run.Status(kProgramTitle);
  // Comes before the binding, so the user sees the file's version details even when the binding
  // fails.
  run.VersionBlock(fileName, versionReader_(fileName));

  if (binder_(client_, fileName) != 1) {
    result.loadFailure = "Unable to load library [" + fileName +
                         "], cannot run test (most likely, the DLL does not exist in the Windows "
                         "search path).";
    run.Status(result.loadFailure);
    return result;
  }
  result.libraryLoaded = true;
  // Held for the run, so the library stays bound under this thread.
  const rp1210client::CRP1210Client::LibraryUse use = client_.AcquireLibraryUse();
  const VerdictHead head{std::to_string(choice.deviceId), choice.implementationName,
                         choice.protocol};
  const short id = run.Connect(choice, result);
  // After a failed connect, the value is an error code and not a client id, so it must not reach
  // the test or the disconnect.
  if (!rp1210::ConnectFailed(id)) {
    run.TestConnection(id, choice, fileName, result);
    const short closed = client_.ClientDisconnect(id);
    if (closed != 0) run.ReportRP1210Error("RP1210_ClientDisconnect", closed);
  }
  // Also built after a failed connect. A disconnect error adds a status line but leaves the
  // states, and so the verdict, alone.
  result.verdict =
      VerdictText(result.dataState, result.statusState, head, result.messagesSeen, kReadSeconds);
  return result;
}

}  // namespace qbx::linktest
