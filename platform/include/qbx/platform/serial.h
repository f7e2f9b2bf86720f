#pragma once
// COM ports. "COMn" names the link <Windows directory>/dosdevices/comN, which
// points either to a tty device (a real port, or a pseudo-terminal) or to the
// Unix socket of a virtual port served by the adapter simulator (see
// serial_cable.h). Both kinds behave the same to the caller: Windows read and
// write time-outs, CTS-gated output, DTR/RTS, CTS/DSR, line-change waits,
// break, purges, exclusive open and a Cancel() that wakes every blocked call.
//
// The Windows driver-queue sizes and the UART FIFO control code have no
// counterpart here; callers simply leave them out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qbx/platform/clock.h"

namespace qbx::plat {

// Outcome of a blocking port call. The byte count that comes with it is valid
// whatever the outcome.
enum class SerialIo {
  kOk,         // all bytes asked for (or the awaited event) came
  kTimeout,    // a time-out ended the call first
  kCancelled,  // Cancel() was called on the port (now or before)
  kGone,       // the device went away: hang-up, or the simulator's end closed
  kError,      // any other failure of the device
};

inline constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;

// The Windows COMMTIMEOUTS, in milliseconds, with their Windows meaning:
// - A read's total time-out is readTotalMultiplier * bytes asked +
//   readTotalConstant, counted from the call; both 0: no total time-out.
// - readInterval (not 0, not kMaxDword) ends a read when that long passes
//   between two bytes; it starts with the first byte.
// - readInterval kMaxDword with both totals 0: return at once with what is
//   there. readInterval and readTotalMultiplier kMaxDword with a constant
//   between 0 and kMaxDword: return at once when anything is there, else with
//   the first byte(s) to come, or empty after the constant.
// - All read values 0: wait until every byte asked for came.
// - A write's time-out is writeTotalMultiplier * bytes + writeTotalConstant
//   (both 0: none). Bytes not on the line by then are dropped and the count
//   tells how many went.
struct CommTimeouts {
  std::uint32_t readInterval = 0;
  std::uint32_t readTotalMultiplier = 0;
  std::uint32_t readTotalConstant = 0;
  std::uint32_t writeTotalMultiplier = 0;
  std::uint32_t writeTotalConstant = 0;
};

enum class SerialFlow {
  // Output waits for CTS; the port drives RTS from the room in its receive
  // queue (SetRts is refused).
  kRtsCtsHandshake,
  // Output waits for CTS; DTR and RTS change only when told.
  kCtsOutManualLines,
  // No flow control; DTR and RTS change only when told.
  kNone,
};

// Line settings: always 8 data bits, no parity, 1 stop bit, raw bytes, no
// XON/XOFF.
struct SerialSettings {
  std::uint32_t baud = 9600;  // any rate (28800 too)
  SerialFlow flow = SerialFlow::kCtsOutManualLines;
  bool dtr = true;
  bool rts = true;  // not used under kRtsCtsHandshake
};

struct ModemLines {
  bool cts = false;
  bool dsr = false;
};

// Line events of WaitEvent, with their Windows EV_ values.
inline constexpr std::uint32_t kEvRxChar = 0x0001;
inline constexpr std::uint32_t kEvCts = 0x0008;
inline constexpr std::uint32_t kEvDsr = 0x0010;

// One open COM port. Calls may come from several threads at once (a reader
// blocked in Read while a writer writes and a third thread sets lines). Cancel()
// the port and join the threads that use it before destroying it.
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Applies line, speed and flow settings and sets DTR (and RTS unless RTS
  // follows the handshake).
  virtual bool Configure(const SerialSettings& settings) = 0;
  // Changes only the speed; the rest stays.
  virtual bool SetBaud(std::uint32_t baud) = 0;
  virtual std::uint32_t Baud() const = 0;

  // Time-outs for the following reads and writes (a call in progress keeps the
  // ones it started with). A new port has all of them 0. False, and nothing
  // kept, once the device went away.
  virtual bool SetTimeouts(const CommTimeouts& timeouts) = 0;
  virtual CommTimeouts Timeouts() const = 0;

  // Reads up to n bytes under the time-outs; got is how many came. kOk when all
  // n came, kTimeout when fewer did.
  virtual SerialIo Read(std::uint8_t* buffer, std::size_t n, std::size_t& got) = 0;
  // Writes n bytes; they go out while CTS is on (unless the flow is kNone).
  // Returns once every byte is on the line or the write time-out ends it; put
  // is how many went.
  virtual SerialIo Write(const std::uint8_t* data, std::size_t n, std::size_t& put) = 0;

  // CTS and DSR as the port sees them now. A pseudo-terminal has no modem
  // lines: both read as on there, so output gated by CTS still flows.
  virtual bool GetModemLines(ModemLines& lines) = 0;
  // False for a pseudo-terminal.
  virtual bool HasModemLines() const = 0;

  // Our own outputs. On a port without modem lines they succeed and do
  // nothing. SetRts is refused (false) under kRtsCtsHandshake.
  virtual bool SetDtr(bool on) = 0;
  virtual bool SetRts(bool on) = 0;
  virtual bool SetBreak(bool on) = 0;

  // Drops what was received and not yet read (rx) and what was written and
  // not yet sent (tx).
  virtual bool Purge(bool rx, bool tx) = 0;

  // Waits for one of the line events in mask (kEvRxChar, kEvCts, kEvDsr) and
  // reports in fired which ones happened. A CTS or DSR change that happened
  // since the previous wait returned counts at once (each wait returns, and
  // forgets, what piled up); kEvRxChar also fires while received bytes wait to
  // be read. timeout kForever: no limit.
  virtual SerialIo WaitEvent(std::uint32_t mask, Millis timeout, std::uint32_t& fired) = 0;

  // Wakes every Read, Write and WaitEvent blocked on this port, and every later
  // one, with kCancelled. The other calls keep working. Safe from any thread.
  virtual void Cancel() = 0;
};

// Where a COM number leads.
enum class ComPortKind {
  kNone,     // no such port
  kDevice,   // a tty device (a real port or a pseudo-terminal)
  kVirtual,  // a virtual port: the Unix socket of a simulator's adapter end
};

struct ComPortTarget {
  ComPortKind kind = ComPortKind::kNone;
  std::string path;  // the device or socket, links resolved
};

// Name of the link for COMn in the dosdevices folder ("com3").
std::string ComLinkName(int comNumber);
// <Windows directory>/dosdevices.
std::string DosDevicesDirectory();

// COMn through <Windows directory>/dosdevices/comN (found whatever the case of
// its name). Only when $WINDIR is not set does a missing link lead to
// /dev/ttyS(n-1). A link whose target is missing leads nowhere.
ComPortTarget ResolveComPort(int comNumber);

enum class SerialOpenError {
  kNone,
  kNotFound,  // no such port, or no simulator behind a virtual one
  kBusy,      // open already, in this process or another
  kDenied,    // no permission
  kSettings,  // the device refused raw 8N1 (not a serial device)
  kOther,
};

struct SerialOpenFailure {
  SerialOpenError error = SerialOpenError::kNone;
  std::string detail;  // for logs
};

// Opens COMn for this caller alone: a second open of the same device (by any
// name, from this process or another) fails with kBusy until the first port
// is destroyed. The port starts raw 8N1 with no flow control and every
// time-out 0; a device keeps its speed and the DTR/RTS levels its driver gave
// it at open, a virtual port starts at 9600 with DTR and RTS off. failure
// (optional) tells why on nullptr.
std::unique_ptr<SerialPort> OpenSerialPort(int comNumber, SerialOpenFailure* failure = nullptr);

const char* SerialOpenErrorName(SerialOpenError error);

}  // namespace qbx::plat
