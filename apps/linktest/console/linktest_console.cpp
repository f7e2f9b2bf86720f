// The link test without a display: the INI health check and one test run of
// a vendor, device and protocol named on the command line, with the status
// window, the data window and the verdict printed to standard output.
//
//   linktest_console --vendor <name> --device <id> --protocol <text>
//
// Exit status: 0 the adapter saw traffic (verdict C), 1 no connection or no
// traffic (A or B), 2 the arguments name no loadable vendor, device or
// protocol, or the vendor's library does not load. No presenter is installed:
// boxes print to standard error.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "qbx/linktest/choice_lists.h"
#include "qbx/linktest/ini_health_check.h"
#include "qbx/linktest/link_test_runner.h"
#include "qbx/linktest/texts.h"
#include "qbx/platform/system_info.h"
#include "qbx/rp1210client/rp1210_client.h"
#include "qbx/rp1210client/text_helpers.h"

namespace {

using qbx::linktest::ChoiceLists;

// --help also ends with 0, so a caller can read 0 as traffic seen only for a run with the three
// options.
constexpr int kExitTraffic = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUnusable = 2;

// The stream is a parameter because requested help goes to standard output, while the same text
// after wrong arguments goes to standard error.
void PrintUsage(std::FILE* to) {
  std::fputs(
      "usage: linktest_console --vendor <name> --device <id> --protocol <text>\n"
      "Runs LinkTestKit's check of RP121032.INI and one test run without a display,\n"
      "and prints both windows and the verdict.\n"
      "  --vendor    an implementation named in RP121032.INI (VH121032); letter case\n"
      "              does not count, as in the RP1210 client's vendor lists\n"
      "  --device    a device id of the vendor's INI file (150)\n"
      "  --protocol  a ProtocolString of the vendor's INI file, matched as the RP1210\n"
      "              library matches it: whole and with its letter case (J1939, J1708)\n"
      "The INI files are those of the Windows directory: $WINDIR, else /etc/rp1210.\n"
      "Exit status: 0 traffic seen; 1 no connection or no traffic; 2 no such vendor,\n"
      "device or protocol, or the vendor's library does not load.\n",
      to);
}

int Usage() {
  PrintUsage(stderr);
  return kExitUnusable;
}

// A state that is neither passed nor failed, such as that of a test the run never reached, reads
// as "not run".
const char* StateName(int state) {
  switch (state) {
    case qbx::linktest::kStatePassed:
      return "passed";
    case qbx::linktest::kStateFailed:
      return "failed";
    default:
      return "not run";
  }
}

void PrintWindow(const char* title, int state, const std::vector<std::string>& lines) {
  std::printf("==== %s [%s]\n", title, StateName(state));
  for (const std::string& line : lines) {
    std::printf("%s\n", qbx::linktest::WithNewlines(line).c_str());
  }
}

// Chooses the named items the way a user would in the dialog's lists.
bool Choose(ChoiceLists& lists, const std::string& vendor, long device,
            const std::string& protocol) {
  for (std::size_t i = 0; i < lists.Vendors().size(); ++i) {
    std::string name = lists.Vendors()[i].implementationName;
    // Prefix match plus equal length amounts to equality ignoring case: "vh121032" finds
    // "VH121032", but "VH12" does not, being 4 characters against 8.
    if (qbx::linktest::BeginsWithIgnoringCase(name, vendor) && name.size() == vendor.size()) {
      // This must come before the device search, since a vendor change refills the devices and
      // protocols searched below.
      lists.SelectVendor(static_cast<int>(i));
      break;
    }
  }
  // LoadVendorChoices has already chosen the first vendor, so an unsuccessful search leaves that
  // one chosen. Comparing the chosen name again keeps the run from testing a vendor nobody asked
  // for.
  if (lists.ImplementationName().size() != vendor.size() ||
      !qbx::linktest::BeginsWithIgnoringCase(lists.ImplementationName(), vendor)) {
    std::fprintf(stderr, "No loaded RP1210 vendor [%s].\n", vendor.c_str());
    return false;
  }
  for (std::size_t i = 0; i < lists.Devices().size(); ++i) {
    // Selecting a device refills only the protocols, so the list being walked stays as it is.
    if (lists.Devices()[i].deviceId == device) lists.SelectDevice(static_cast<int>(i));
  }
  // The same guard as for the vendor: a default device may still be chosen. With no device at all,
  // DeviceId() is nullopt, which differs from every number, so that case ends here too.
  if (lists.DeviceId() != device) {
    std::fprintf(stderr, "Vendor [%s] has no device [%ld].\n", vendor.c_str(), device);
    return false;
  }
  // Exactly, as the library compares the connect's protocol string.
  std::string offered;
  for (std::size_t i = 0; i < lists.Protocols().size(); ++i) {
    // ProtocolString() answers only for the chosen item, so each one is selected in turn. On a
    // match the loop returns at once and leaves that item chosen for main to read back.
    lists.SelectProtocol(static_cast<int>(i));
    if (lists.ProtocolString() == protocol) return true;
    offered += (offered.empty() ? "" : ", ") + lists.ProtocolString();
  }
  std::fprintf(stderr,
               "Device [%ld] of vendor [%s] offers no protocol [%s]; it offers %s (letter case "
               "counts).\n",
               device, vendor.c_str(), protocol.c_str(),
               offered.empty() ? "none" : offered.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string vendor, device, protocol;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Tested before the check for a following value, so that --help works as the last argument.
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      return 0;
    }
    // Each remaining option needs a value, which its branch consumes with ++i. A repeated option
    // overwrites the earlier value.
    if (i + 1 >= argc) return Usage();
    if (arg == "--vendor") {
      vendor = argv[++i];
    } else if (arg == "--device") {
      device = argv[++i];
    } else if (arg == "--protocol") {
      protocol = argv[++i];
    } else {
      return Usage();
    }
  }
  const std::optional<long> deviceId = qbx::rp1210client::ParseDecimal(device, 32767);
  if (vendor.empty() || protocol.empty() || !deviceId) return Usage();

  qbx::rp1210client::CRP1210Client client;
  client.SetProgramTitle(qbx::linktest::kProgramTitle);
  // Vendors must be loaded first, because both the INI check and the choice lists work from the
  // client's loaded vendors.
  if (client.LoadRP1210Vendors() == 0) {
    client.ShowMessage(
        "No vendors found in the RP121032.INI file.  Check that the file exists in the Windows "
        "directory.");
    return kExitUnusable;
  }
  // A problem found here is reported but does not stop the run.
  if (auto problem = qbx::linktest::CheckRP1210Ini(client, qbx::plat::GetOsVersion().major)) {
    client.ShowMessage(*problem);
  }

  // The lists keep a reference to the client, so the client must outlive them.
  ChoiceLists lists(client);
  lists.LoadVendorChoices();
  if (!Choose(lists, vendor, *deviceId, protocol)) return kExitUnusable;

  // The sinks append to these vectors by reference during the run. Printing waits until it ends,
  // so each window comes out whole even if status and data lines arrive interleaved.
  std::vector<std::string> statusLines, dataLines;
  qbx::linktest::RunSinks sinks;
  sinks.statusLine = [&](const std::string& line) { statusLines.push_back(line); };
  sinks.dataLine = [&](const std::string& line) { dataLines.push_back(line); };
  qbx::linktest::LinkTestRunner runner(client);
  // Dereferencing DeviceId() relies on Choose having returned true, which it does only once the
  // chosen id equals the requested one.
  const qbx::linktest::RunResult result =
      runner.Run({lists.ImplementationName(), *lists.DeviceId(), lists.ProtocolString()}, sinks);

  if (!result.libraryLoaded) client.ShowMessage(result.loadFailure);
  PrintWindow("RP1210 Status Window (Tests PC to VDA Connection)", result.statusState, statusLines);
  PrintWindow("RP1210 Data Message Window (Tests VDA to Vehicle Connection)", result.dataState,
              dataLines);
  // Without the library, both windows are still printed but the verdict is left out.
  if (!result.libraryLoaded) return kExitUnusable;
  std::printf("==== Test Results Discussion and Next Troubleshooting Steps\n%s",
              qbx::linktest::WithNewlines(result.verdict).c_str());
  std::fflush(stdout);
  // Both tests must have passed: a connection with status passed but data failed or not run gives
  // 1.
  return result.statusState == qbx::linktest::kStatePassed &&
                 result.dataState == qbx::linktest::kStatePassed
             ? kExitTraffic
             : kExitFailed;
}
