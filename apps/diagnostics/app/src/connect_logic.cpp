/*
 * Opens and closes the J1939 and J1708 clients of one adapter, runs the two worker threads that go
 * with them, and computes what the connect page shows. ConnectionController puts client ids and
 * link statuses into the shared DiagnosticsContext, and OnTimer builds the page's view from that
 * same context. One connected client is enough for the workers to start. On the way down the
 * workers are joined before the clients are disconnected.
 */
#include "qbx/diagnostics/app/connect_logic.h"

#include <cstdio>
#include <cstdlib>

#include "qbx/diagnostics/app/workers.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/message_box.h"
#include "qbx/rp1210/rp1210_api.h"
#include "qbx/rp1210client/report_sink.h"

namespace qbx::diagnostics {

namespace {

constexpr std::uint8_t kFirstAddress = 249;
constexpr std::uint8_t kSecondAddress = 250;
constexpr plat::Millis kAfterDisconnectMs = 250;

std::string ConnectLine(int device, const char* protocol, bool success) {
  char text[160];
  std::snprintf(text, sizeof text, "[RP1210_ClientConnect (Device=%d, Protocol=%s)] - Connect %s.",
                device, protocol, success ? "SUCCESS" : "FAILED");
  return text;
}

// The library's own text for a failed connect, so the technician sees why
// ("" when the library has none for the code).
std::string LibraryErrorText(const rp1210client::CRP1210Client& client, short code) {
  const rp1210::GetErrorMsgFn getErrorMsg = client.Functions().getErrorMsg;
  if (getErrorMsg == nullptr) return "";
  // Zero filling and the forced last terminator keep this a valid string when the library writes
  // nothing or fills all 100 bytes.
  char text[100] = {};
  getErrorMsg(code, text);
  text[sizeof text - 1] = '\0';
  return text;
}

}  // namespace

// Start and a disconnect store -1, a failed connect -2 and a successful one 0; any other value is
// green.
std::uint32_t StatusBoxColour(int status) {
  switch (status) {
    case -1:
      return kColourWhite;
    case 0:
      return kColourAmber;
    case -2:
      return kColourRed;
    default:
      return kColourGreen;
  }
}

// The order of the tests matters: a single -1 gives white even when the other link failed. Red
// needs both links failed and green needs both at 1, so -2 with 1 comes out amber.
std::uint32_t StatusWindowColour(int j1939Status, int j1587Status) {
  if (j1939Status == -1 || j1587Status == -1) return kColourWhite;
  if (j1939Status == -2 && j1587Status == -2) return kColourRed;
  if (j1939Status == 1 && j1587Status == 1) return kColourGreen;
  return kColourAmber;
}

ConnectionController::ConnectionController(DiagnosticsContext& ctx) : ctx_(ctx) {
  loadLibrary = [this](std::string_view name) { return ctx_.client.LoadVendorLibrary(name); };
}

// Writes the link's status on both outcomes, so callers need only the returned id, which is
// kNoClient on failure.
short ConnectionController::Connect(short deviceId, const char* protocol,
                                    std::atomic<int>& status) {
  const short r = ctx_.client.ClientConnect(0, deviceId, protocol, 0, 0, 0);
  if (rp1210::ConnectFailed(r)) {
    status = -2;
    std::string line = ConnectLine(deviceId, protocol, false);
    if (const std::string reason = LibraryErrorText(ctx_.client, r); !reason.empty()) {
      line += "  " + reason;
    }
    ctx_.ShowStatus(line);
    return kNoClient;
  }
  status = 0;
  ctx_.ShowStatus(ConnectLine(deviceId, protocol, true));
  // An RP1210 client receives no messages until its filters let them pass.
  ctx_.client.SetAllFiltersToPass(r, rp1210client::ReportSink{ctx_.out});
  return r;
}

int ConnectionController::ConnectClients(std::string_view vendorEntry,
                                         std::string_view deviceEntry) {
  const std::string implementation = FirstWord(vendorEntry);
  const int device = DeviceIdOf(deviceEntry);
  // Leaves before any connect attempt, with client ids and statuses as they were.
  if (loadLibrary(implementation) != 1) return 0;
  const short deviceId = static_cast<short>(device);

  int connected = 0;
  const short j1939 = Connect(deviceId, "J1939", ctx_.state.J1939Status);
  if (j1939 != kNoClient) {
    ctx_.j1939Client = j1939;
    ++connected;
    // 255 means no address is held; it stays that way unless one of the two claims below succeeds.
    ctx_.state.OwnJ1939Address = 255;
    const rp1210client::ReportSink sink{ctx_.out};
    std::uint8_t claimed = 255;
    if (ctx_.client.ProtectJ1939Address(j1939, kFirstAddress, sink) == 1) {
      claimed = kFirstAddress;
    } else if (ctx_.client.ProtectJ1939Address(j1939, kSecondAddress, sink) == 1) {
      claimed = kSecondAddress;
    }
    std::lock_guard<std::mutex> lk(mutex_);
    if (claimed != 255) {
      ctx_.state.OwnJ1939Address = claimed;
      ctx_.ShowStatus("Successfully claimed J1939 Address (" + std::to_string(claimed) + ").");
      addressText_ = std::to_string(claimed);
    } else {
      ctx_.ShowStatus("Cannot Claim J1939 Address 249 or 250.  Program may not operate properly.");
      addressText_ = "N/C";
    }
  } else {
    ctx_.j1939Client = kNoClient;
  }

  // Tried whether or not J1939 connected, so the result is 0, 1 or 2 clients.
  const short j1708 = Connect(deviceId, "J1708", ctx_.state.J1587Status);
  ctx_.j1708Client = j1708;
  if (j1708 != kNoClient) ++connected;
  return connected;
}

// Each id is cleared once its client is disconnected, so a repeated call disconnects nothing twice
// and only sets the address and statuses again.
void ConnectionController::DisconnectClients() {
  ctx_.state.OwnJ1939Address = 255;
  if (const short id = ctx_.j1939Client.load(); id != kNoClient) {
    ctx_.client.ClientDisconnect(id);
    ctx_.j1939Client = kNoClient;
    ctx_.ShowStatus("J1939 Client Disconnected...");
  }
  if (const short id = ctx_.j1708Client.load(); id != kNoClient) {
    ctx_.client.ClientDisconnect(id);
    ctx_.j1708Client = kNoClient;
    ctx_.ShowStatus("J1708 Client Disconnected...");
  }
  ctx_.state.J1939Status = -1;
  ctx_.state.J1587Status = -1;
}

std::string ConnectionController::AddressText() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return addressText_;
}

ConnectPageLogic::ConnectPageLogic(DiagnosticsContext& ctx, WorkerSet& workers)
    : ctx_(ctx), workers_(workers), controller_(ctx) {
  exitProcess = [](int code) { std::exit(code); };
}

Choices ConnectPageLogic::Start(const std::string& vhdIniPath) {
  ctx_.state.J1939Status = -1;
  ctx_.state.J1587Status = -1;
  ctx_.state.NumberBase = 10;
  ctx_.j1939Client = kNoClient;
  ctx_.j1708Client = kNoClient;
  // Has to come before Vendors() is read, here and later in DevicesFor.
  ctx_.client.LoadRP1210Vendors();
  Choices vendors = FillVendorList(ctx_.client.Vendors(), ReadShowAllVendors(vhdIniPath));
  for (const std::string& line : vendors.statusLines) ctx_.ShowStatus(line);
  return vendors;
}

Choices ConnectPageLogic::DevicesFor(std::string_view vendorEntry) const {
  return FillDeviceList(ctx_.client.Vendors(), vendorEntry);
}

// Reports the failure, then ends the program with code 3 through exitProcess. Joining comes before
// flushing, so whatever the workers wrote while finishing is flushed too.
void ConnectPageLogic::FailWorkerStart(const char* text) {
  ctx_.ShowStatus(text);
  plat::MessageBox(text, kProgramTitle, plat::kMbOk);
  // A worker that did start must not outlive the process's static objects.
  workers_.stopAndJoin();
  // std::exit flushes the C streams only: the program's own files first.
  if (flushFiles) flushFiles();
  if (RecordingSink* recording = ctx_.recording.load()) recording->Flush();
  std::fflush(nullptr);
  exitProcess(3);
}

void ConnectPageLogic::StartWorkers() {
  // Each worker holds a use of the bound library while it runs.
  auto readUse =
      std::make_shared<rp1210client::CRP1210Client::LibraryUse>(ctx_.client.AcquireLibraryUse());
  // The body never mentions readUse, but the captured copy is what keeps the library use alive as
  // long as the thread's function exists. Dropping it from the capture list would release the use
  // when StartWorkers returns.
  if (!workers_.Start("RequestReadThread", [this, readUse] { RequestReadThread(ctx_); })) {
    FailWorkerStart("Create Request/Read Thread failed.");
    return;
  }
  auto printUse =
      std::make_shared<rp1210client::CRP1210Client::LibraryUse>(ctx_.client.AcquireLibraryUse());
  if (!workers_.Start("PrintThread", [this, printUse] { PrintThread(ctx_); })) {
    FailWorkerStart("Create Print Thread failed.");
  }
}

void ConnectPageLogic::OnConnectButton(std::string_view vendorEntry, std::string_view deviceEntry) {
  if (!connected_) {
    // Clears the stop signal before new workers start. OnTimer also resets both activity displays
    // for as long as it is set.
    ctx_.stop.Reset();
    // Zero means the library did not load or both protocols failed; connected_ stays false, so the
    // next press tries to connect again.
    if (controller_.ConnectClients(vendorEntry, deviceEntry) == 0) return;
    connected_ = true;
    StartWorkers();
    return;
  }
  // Joined first, so no worker is still running when its client is disconnected.
  workers_.stopAndJoin();
  controller_.DisconnectClients();
  plat::Delay(kAfterDisconnectMs);
  ctx_.state.J1939Status = -1;
  ctx_.state.J1587Status = -1;
  connected_ = false;
  if (onDisconnected) onDisconnected();
}

ConnectPageView ConnectPageLogic::OnTimer() {
  if (ctx_.stop.IsSet()) {
    ctx_.j1587Activity.Reset();
    ctx_.j1939Activity.Reset();
  }
  ConnectPageView view;
  // Each status is read once, so the link's box and the window colour of one tick agree even if a
  // status changes meanwhile.
  const int j1939 = ctx_.state.J1939Status.load();
  const int j1587 = ctx_.state.J1587Status.load();
  view.j1587Box = ctx_.j1587Activity.Render();
  view.j1939Box = ctx_.j1939Activity.Render();
  view.j1587Colour = StatusBoxColour(j1587);
  view.j1939Colour = StatusBoxColour(j1939);
  view.statusWindowColour = StatusWindowColour(j1939, j1587);
  view.addressBox = controller_.AddressText();
  view.buttonText = ButtonText();
  if (onTimerTick) onTimerTick();
  return view;
}

// Closes down like a disconnect by button, but without status lines, the delay, the status reset
// or onDisconnected. It can be called when nothing is connected, since ids equal to kNoClient are
// skipped.
void ConnectPageLogic::Shutdown() {
  workers_.stopAndJoin();
  if (const short id = ctx_.j1939Client.load(); id != kNoClient) {
    ctx_.client.ClientDisconnect(id);
    ctx_.j1939Client = kNoClient;
  }
  if (const short id = ctx_.j1708Client.load(); id != kNoClient) {
    ctx_.client.ClientDisconnect(id);
    ctx_.j1708Client = kNoClient;
  }
  connected_ = false;
}

}  // namespace qbx::diagnostics
