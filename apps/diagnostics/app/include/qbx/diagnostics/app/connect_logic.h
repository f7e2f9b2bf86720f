#pragma once
// The Connect page without widgets: connecting and disconnecting the two RP1210
// clients, the Connect button, the number base, the status colours and what
// the page's 500 ms timer shows. The view renders this state; no decision
// lives in widget text.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "qbx/diagnostics/app/program_context.h"
#include "qbx/diagnostics/app/vendor_choices.h"
#include "qbx/diagnostics/app/worker_set.h"

namespace qbx::diagnostics {

// Colours in the 0x00BBGGRR form.
inline constexpr std::uint32_t kColourRed = 0x0000FF;
inline constexpr std::uint32_t kColourAmber = 0x50CAEB;
inline constexpr std::uint32_t kColourGreen = 0x00FF00;
inline constexpr std::uint32_t kColourWhite = 0xFFFFFF;
inline constexpr std::uint32_t kColourBlack = 0x000000;

// A status box: -1 white, 0 amber, -2 red, any other green.
std::uint32_t StatusBoxColour(int status);
// The status window: either -1 white, both -2 red, both 1 green, else amber.
std::uint32_t StatusWindowColour(int j1939Status, int j1587Status);

class ConnectionController {
 public:
  explicit ConnectionController(DiagnosticsContext& ctx);

  // Loads the vendor's library ("%s.DLL" of the entry's first word), connects
  // J1939 (filters to pass, claims 249 else 250) and J1708. Returns the
  // number of clients connected.
  int ConnectClients(std::string_view vendorEntry, std::string_view deviceEntry);
  // Closes whichever clients are open.
  void DisconnectClients();
  // The "J1939 Address" box.
  std::string AddressText() const;

  // Test seam: how the vendor library is bound (default: LoadVendorLibrary).
  std::function<int(std::string_view implementation)> loadLibrary;

 private:
  short Connect(short deviceId, const char* protocol, std::atomic<int>& status);

  DiagnosticsContext& ctx_;
  mutable std::mutex mutex_;
  std::string addressText_;
};

// What the page's timer shows.
struct ConnectPageView {
  std::string j1587Box;
  std::string j1939Box;
  std::uint32_t j1587Colour = kColourWhite;
  std::uint32_t j1939Colour = kColourWhite;
  std::uint32_t statusWindowColour = kColourWhite;
  std::string addressBox;
  std::string buttonText;
};

class ConnectPageLogic {
 public:
  ConnectPageLogic(DiagnosticsContext& ctx, WorkerSet& workers);

  // Page start-up: statuses, number base, client ids, the settings file,
  // vendor discovery and the vendor list. vhdIniPath is absolute.
  Choices Start(const std::string& vhdIniPath);
  Choices DevicesFor(std::string_view vendorEntry) const;

  // The Connect / Disconnect button.
  void OnConnectButton(std::string_view vendorEntry, std::string_view deviceEntry);
  bool Connected() const { return connected_; }
  std::string ButtonText() const { return connected_ ? "Disconnect" : "Connect"; }

  void SetNumberBase(int base) { ctx_.state.NumberBase = base; }
  int NumberBase() const { return ctx_.state.NumberBase.load(); }

  // One tick of the 500 ms timer.
  ConnectPageView OnTimer();

  // Exit: stop and join the workers, then disconnect J1939 and then J1708.
  void Shutdown();

  // Hooks the recording and parameter-log controls fill in: what a disconnect
  // stops, what the timer writes, and what is flushed before an exit on error.
  std::function<void()> onDisconnected;
  std::function<void()> onTimerTick;
  std::function<void()> flushFiles;
  // How a failed worker start ends the process (default std::exit).
  std::function<void(int code)> exitProcess;

  ConnectionController& Controller() { return controller_; }

 private:
  void StartWorkers();
  void FailWorkerStart(const char* text);

  DiagnosticsContext& ctx_;
  WorkerSet& workers_;
  ConnectionController controller_;
  bool connected_ = false;
};

}  // namespace qbx::diagnostics
