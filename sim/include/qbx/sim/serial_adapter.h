#pragma once
// A simulated adapter on a virtual serial port: the protocol engine behind the
// adapter's end of a virtual serial cable (COMn in the dosdevices folder), in
// one of the two line disciplines the serial driver libraries speak.
//
// RTS/CTS: DSR is on while the adapter is powered, CTS while it can take
// bytes; frames flow both ways at any time, the adapter's only while the PC's
// RTS is on. ResetQBX 0 and 1 (and a line break) drop CTS while the adapter
// restarts.
//
// DSR/DTR turn taking, from the adapter's side:
//   idle      (CTS off, DSR off) PC raises DTR -> CTS on, receive;
//             a frame to send and DTR off     -> DSR on, offer
//   receive   header, then length + 3 bytes in all (the PC's length
//             convention); first byte within recvFirstByte, the rest
//             recvInterByte apart. Complete: CTS off, then 0xC0 (checksum
//             good, handed to the engine) or 0xD0. DTR dropped with no byte
//             after withdrawGrace: CTS off, no reply.
//   offer     (DSR on) PC raises DTR -> its frame first, as from idle, then
//             back to offering; PC raises RTS -> CTS on, the frame, DSR off,
//             wait up to replyWait for one byte, CTS off. 0xC0: done; another
//             byte or none: offered again later, at most offerAttempts times.
//   A line break resets the adapter (engine reset, both lines off) and it is
//   deaf until resetTime after the break ends.
//
// SetBaudRate (0x21 with 1 or 2): the adapter moves to 115200 or 230400 once
// its acknowledgement is out (DSR/DTR: once the PC answered it). Every wait
// runs on the platform clock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qbx/platform/clock.h"
#include "qbx/platform/serial_cable.h"
#include "qbx/sim/adapter_engine.h"
#include "qbx/sim/flash_loader.h"

namespace qbx::sim {

enum class LineDiscipline { kRtsCts, kDsrDtr };

struct SerialAdapterOptions {
  LineDiscipline discipline = LineDiscipline::kRtsCts;
  // The COM port the adapter is found on (its dosdevices link).
  int comNumber = 1;
  // Where the cable's socket goes; empty: the cable's default place.
  std::string socketPath;
  // The adapter's rate at power-up; 0: whatever rate the PC uses.
  std::uint32_t openBaud = 0;
  // After a reset the adapter is back at its power-up rate (else it keeps the
  // rate SetBaudRate gave it).
  bool resetToOpenBaud = true;
  // How long a reset keeps the adapter deaf.
  qbx::plat::Millis resetTime = 300;
  // Bytes take 10 bits of line time each, both ways.
  bool pace = false;
  // DSR/DTR timing.
  qbx::plat::Millis recvFirstByte = 300;
  qbx::plat::Millis recvInterByte = 100;
  qbx::plat::Millis withdrawGrace = 20;
  qbx::plat::Millis replyWait = 500;
  int offerAttempts = 3;
  // The engine's own settings.
  AdapterConfig adapter;
  // The loader that takes over after the jump to it (0x31): plain bytes
  // whatever the discipline, CTS and DSR on, 9600 baud until "=5\r", the
  // firmware back at its own rate after a "!\r" that starts it.
  FlashLoaderOptions loader;
  std::vector<std::uint8_t> initialFlash;
  bool startInLoader = false;
  // The industrial kind: answers no frame, tells its identity on "VR\r" and
  // enters the loader on "FLASH\r".
  bool industrial = false;
};

inline constexpr const char* kIndustrialIdentity = "Varnholt Industrial QBX,HW 5.00,FW1.23";

struct SerialAdapterStats {
  int pcFrames = 0;            // PC frames handed to the engine
  int pcFramesRefused = 0;     // DSR/DTR: answered 0xD0
  int framesSent = 0;          // adapter frames written whole
  int framesOffered = 0;       // DSR/DTR: offers that got their RTS
  int repliesAccepted = 0;     // DSR/DTR: 0xC0 from the PC
  int repliesRefused = 0;      // DSR/DTR: another byte from the PC
  int repliesMissing = 0;      // DSR/DTR: no byte from the PC
  int framesAbandoned = 0;     // DSR/DTR: given up after offerAttempts
  int withdrawals = 0;         // DSR/DTR: DTR dropped before any byte
  int dtrRequestsIgnored = 0;  // DSR/DTR: missed as IgnoreDtrRequests asked
  int resets = 0;              // breaks and reset commands
  int breaks = 0;
  bool dtrDuringLastBreak = false;
  int baudSwitches = 0;
  std::uint32_t baud = 0;  // the adapter's rate now (0: the PC's)
};

class SerialAdapter {
 public:
  // Starts serving COMn; null (and *error) when the cable cannot be made.
  static std::unique_ptr<SerialAdapter> Create(SerialAdapterOptions options,
                                               std::string* error = nullptr);
  // Stops serving and removes the port.
  ~SerialAdapter();
  SerialAdapter(const SerialAdapter&) = delete;
  SerialAdapter& operator=(const SerialAdapter&) = delete;

  AdapterEngine& Engine();
  FlashLoader& Loader();
  qbx::plat::VirtualSerialAdapterEnd& Cable();
  const SerialAdapterOptions& Options() const;
  SerialAdapterStats Stats() const;

  // A silent adapter takes no bytes, answers nothing and leaves its lines as
  // they are (a dead or unplugged one). The line changes meanwhile go unheard;
  // revived, a DSR/DTR adapter takes the PC's DTR held on as a request.
  void SetSilent(bool silent);
  // DSR/DTR: the adapter misses the PC's next n DTR requests, as a busy or
  // restarting one would (0: none); the PC's frames then wait unsent.
  void IgnoreDtrRequests(int n);
  // A restart of the adapter's own (power): engine reset, lines off for
  // resetTime, back at its power-up rate; not counted in Stats().resets, which
  // are the PC's. A silent adapter's lines stay as they are.
  void PowerCycle();

 private:
  class Impl;
  explicit SerialAdapter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qbx::sim
