// qbxsim's command line.
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qbx/platform/paths.h"
#include "sim_server_parts.h"

namespace qbx::sim {

using server_detail::ParseNumber;

namespace {

// "--usb <name>[:pid=<n>][:loader-pid=<n>]".
std::optional<UsbAdapterOptions> UsbArgument(const std::string& value, std::string& error) {
  // Cuts the value at its colons. For "a:pid=5:loader-pid=6" the name is "a", the first colon is
  // at 1 and the next at 7, so the option is the 5 characters from 2, "pid=5". After the last
  // colon next is npos and substr takes all that remains, which also ends the loop.
  UsbAdapterOptions usb;
  auto colon = value.find(':');
  usb.name = value.substr(0, colon);
  while (colon != std::string::npos) {
    const auto next = value.find(':', colon + 1);
    const std::string option = value.substr(colon + 1, next - colon - 1);
    colon = next;
    unsigned long pid = 0;
    const bool loader = option.rfind("loader-pid=", 0) == 0;
    // The lengths of "loader-pid=" and "pid=".
    const std::size_t skip = loader ? 11 : 4;
    // The prefix is tested before the number is cut out, because substr throws when skip lies
    // beyond the end of a short option.
    if ((!loader && option.rfind("pid=", 0) != 0) ||
        !ParseNumber(option.substr(skip), 0xFFFF, pid)) {
      error = "--usb " + value + ": the options are pid=<n> and loader-pid=<n>";
      return std::nullopt;
    }
    (loader ? usb.loaderProductId : usb.productId) = static_cast<std::uint16_t>(pid);
  }
  if (usb.name.empty()) {
    error = "--usb needs a device name";
    return std::nullopt;
  }
  return usb;
}

// "--serial COM<n>:<rts|dsr|industrial>".
std::optional<SerialServedOptions> SerialArgument(const std::string& value, std::string& error) {
  SerialServedOptions serial;
  const auto colon = value.find(':');
  const std::string port = value.substr(0, colon);
  // Without a colon the discipline is empty, matches none of the names below and ends in the error
  // that lists them.
  const std::string discipline = colon == std::string::npos ? "" : value.substr(colon + 1);
  unsigned long com = 0;
  // At least four characters means that something follows "COM". ParseNumber is given only the
  // upper limit, so COM0 is turned down separately.
  if (port.size() < 4 || port.compare(0, 3, "COM") != 0 || !ParseNumber(port.substr(3), 255, com) ||
      com == 0) {
    error = "--serial " + value + ": the port is COM1 to COM255";
    return std::nullopt;
  }
  if (discipline == "rts") {
    serial.adapter.discipline = LineDiscipline::kRtsCts;
  } else if (discipline == "dsr") {
    serial.adapter.discipline = LineDiscipline::kDsrDtr;
  } else if (discipline == "industrial") {
    // The industrial kind: text commands on RTS/CTS at 115200.
    serial.adapter.discipline = LineDiscipline::kRtsCts;
    serial.adapter.industrial = true;
    serial.adapter.openBaud = 115200;
  } else {
    error = "--serial " + value +
            ": give the line discipline, COM<n>:rts, COM<n>:dsr or COM<n>:industrial";
    return std::nullopt;
  }
  serial.adapter.comNumber = static_cast<int>(com);
  return serial;
}

// One line per replay: a user replaying a capture of their own learns what
// was left out of it.
void AddReplayNotes(const std::string& vehicleFile, const VehicleDescription& vehicle,
                    std::vector<std::string>& notes) {
  for (const NodeSpec& node : vehicle.nodes) {
    // Null for a node of another kind, which gets no note.
    const auto* replay = std::get_if<J1939ReplayNode::Config>(&node.config);
    if (replay == nullptr) continue;
    const std::size_t frames = replay->frames ? replay->frames->size() : 0;
    notes.push_back(vehicleFile + ": j1939-replay " + replay->file + ": " + std::to_string(frames) +
                    " frames, " + std::to_string(replay->skippedLines) +
                    " lines skipped (no 29-bit CAN frame)");
  }
}

}  // namespace

std::string SimUsage() {
  return "usage: qbxsim [--exit-with-parent] [--usb <name>[:pid=<n>][:loader-pid=<n>]]...\n"
         "              [--serial COM<n>:<rts|dsr|industrial>]... [--vehicle <file>] [--version "
         "<text>]\n"
         "              [--reset-absence <ms>] [--control <path>]\n"
         "              [--loader-version <text>] [--flash <file>] [--in-loader]\n"
         "              [--run-unstamped] [--pace]\n";
}

std::string DefaultControlPath() {
  return plat::JoinPath(plat::WindowsDirectory(), "qbxsim.ctl");
}

std::optional<SimOptions> ParseSimArguments(const std::vector<std::string>& args,
                                            std::string& error) {
  SimOptions options;
  // Settings shared by the adapters are collected here and applied after the loop, so "--version x
  // --usb a" and "--usb a --version x" mean the same. The optional ones stay empty when not given,
  // which leaves the adapter's own default in place. When one is repeated the last value wins,
  // whereas --usb and --serial add an adapter each time.
  std::optional<VehicleDescription> vehicle;
  std::optional<std::string> version;
  std::optional<plat::Millis> absence;
  std::optional<std::string> loaderVersion;
  std::vector<std::uint8_t> flash;
  bool inLoader = false;
  bool runUnstamped = false;
  bool pace = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The flags come before the check for a value, since they take none and may stand last.
    if (arg == "--in-loader" || arg == "--run-unstamped" || arg == "--pace") {
      (arg == "--in-loader" ? inLoader : arg == "--pace" ? pace : runUnstamped) = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      error = arg + ": needs a value";
      return std::nullopt;
    }
    // Steps past the value too, so the loop's own increment lands on the next argument.
    const std::string& value = args[++i];
    if (arg == "--usb") {
      std::optional<UsbAdapterOptions> usb = UsbArgument(value, error);
      if (!usb) return std::nullopt;
      options.usb.push_back(std::move(*usb));
    } else if (arg == "--serial") {
      std::optional<SerialServedOptions> serial = SerialArgument(value, error);
      if (!serial) return std::nullopt;
      options.serial.push_back(std::move(*serial));
    } else if (arg == "--vehicle") {
      VehicleParse parsed = LoadVehicleFile(value);
      if (!parsed.ok) {
        error = value + ":" + std::to_string(parsed.errorLine) + ": " + parsed.error;
        return std::nullopt;
      }
      vehicle = std::move(parsed.vehicle);
      // Done while the file's name is at hand; the notes go into the options, and the program
      // prints them before the server starts.
      AddReplayNotes(value, *vehicle, options.notes);
    } else if (arg == "--version") {
      version = value;
    } else if (arg == "--reset-absence") {
      unsigned long ms = 0;
      if (!ParseNumber(value, 60000, ms)) {
        error = "--reset-absence: milliseconds up to 60000";
        return std::nullopt;
      }
      absence = static_cast<plat::Millis>(ms);
    } else if (arg == "--control") {
      options.controlPath = value;
    } else if (arg == "--loader-version") {
      loaderVersion = value;
    } else if (arg == "--flash") {
      std::ifstream in(value, std::ios::binary);
      flash.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // A file that cannot be opened leaves the stream failed and the vector empty, so the check
      // below reports a missing, an empty and an oversized file with the same message.
      if (!in.good() && !in.eof()) flash.clear();
      if (flash.empty() || flash.size() > kLoaderFlashSize) {
        error = "--flash " + value + ": not a flash image (1 to 0x80000 bytes)";
        return std::nullopt;
      }
    } else {
      error = "unknown argument " + arg;
      return std::nullopt;
    }
  }
  // Comes before the loops below so that the default adapter gets the shared settings as well. A
  // single --serial is enough to leave it out.
  if (options.usb.empty() && options.serial.empty()) options.usb.emplace_back();
  for (auto& usb : options.usb) {
    // Each adapter receives its own copy of the description, from which its nodes are made when it
    // starts.
    if (vehicle) usb.vehicle = *vehicle;
    if (version) usb.config.versionText = *version;
    if (absence) usb.resetAbsence = *absence;
    if (loaderVersion) usb.loader.version = *loaderVersion;
    // Assigned without a test, unlike the lines above: a flag not given means false, and no
    // --flash means an empty initial flash.
    usb.loader.runWithoutValidStamp = runUnstamped;
    usb.initialFlash = flash;
    usb.startInLoader = inLoader;
  }
  for (auto& serial : options.serial) {
    if (vehicle) serial.vehicle = *vehicle;
    if (version) serial.adapter.adapter.versionText = *version;
    if (loaderVersion) serial.adapter.loader.version = *loaderVersion;
    serial.adapter.loader.runWithoutValidStamp = runUnstamped;
    serial.adapter.initialFlash = flash;
    serial.adapter.startInLoader = inLoader;
    // Only the serial adapters have a pace, as only the USB ones have a reset absence.
    serial.adapter.pace = pace;
  }
  return options;
}

}  // namespace qbx::sim
