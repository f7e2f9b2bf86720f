#pragma once
// The adapter's end of a virtual serial cable. Pseudo-terminals carry no modem
// lines, so an adapter simulator that needs them serves a virtual port instead:
// a Unix socket that <Windows directory>/dosdevices/comN points to. The PC side
// opens it with OpenSerialPort(N) like any COM port.
//
// The cable is straight (PC to adapter, no crossover): the PC drives TX, DTR,
// RTS, break and its baud; the adapter drives RX, CTS and DSR. Every change of
// a PC line reaches this end as an event of its own, in order with the data
// (a quick DTR off-on is two events), stamped with the platform clock.
//
// Bytes the PC sends while its break is on, or at a baud other than the one
// set here (SetBaud), are discarded as a real UART would lose them and counted
// in BytesDiscarded(). Bytes sent here at a baud other than the PC's are lost
// the same way on the PC's side.
//
// One PC at a time: a second connection is told the port is busy. When the PC
// closes its port the cable goes idle (all PC lines off) and waits for the next
// open; the adapter's CTS, DSR and baud stay as they were.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qbx/platform/clock.h"
#include "qbx/platform/serial.h"

namespace qbx::plat {

struct PcLineState {
  bool dtr = false;
  bool rts = false;
  bool brk = false;
  std::uint32_t baud = 0;
};

enum class CableEventKind {
  kConnected,     // the PC opened the port (lines: its lines and baud at open)
  kDisconnected,  // the PC closed the port, or the connection broke
  kDtr,
  kRts,
  kBreak,
  kBaud,
};

struct CableEvent {
  CableEventKind kind = CableEventKind::kConnected;
  bool on = false;         // kDtr, kRts, kBreak: the new level
  std::uint32_t baud = 0;  // kBaud, kConnected: the PC's new baud
  PcLineState lines;       // the PC's lines just after the event
  // Bytes of the PC received (the position in Read's stream) before the event.
  std::uint64_t dataBefore = 0;
  Millis at = 0;  // platform clock
};

struct VirtualSerialAdapterOptions {
  // COM number whose dosdevices link is made to point at the socket (and
  // removed again at the end); 0: no link.
  int comNumber = 0;
  // Where the socket goes; empty: <Windows directory>/serial/comN.sock.
  // At most 107 bytes (the Unix socket limit).
  std::string socketPath;
};

class VirtualSerialAdapterEnd {
 public:
  // The adapter end for COMn with the default socket place.
  static std::unique_ptr<VirtualSerialAdapterEnd> Create(int comNumber,
                                                         std::string* error = nullptr);
  static std::unique_ptr<VirtualSerialAdapterEnd> Create(const VirtualSerialAdapterOptions& options,
                                                         std::string* error = nullptr);
  // Drops the PC's connection, stops the service thread, removes the socket and
  // the link. Cancel() and join threads blocked in this object first.
  ~VirtualSerialAdapterEnd();
  VirtualSerialAdapterEnd(const VirtualSerialAdapterEnd&) = delete;
  VirtualSerialAdapterEnd& operator=(const VirtualSerialAdapterEnd&) = delete;

  const std::string& SocketPath() const;
  // The dosdevices link ("" without one).
  const std::string& LinkPath() const;

  // --- the PC's side as seen here ---
  bool IsConnected() const;
  // Waits for a PC to open the port; false on time-out or Cancel().
  bool WaitConnected(Millis timeout);
  PcLineState PcLines() const;
  // The next line, baud or connection event, oldest first; nullopt on time-out
  // or Cancel(). timeout 0: only look.
  std::optional<CableEvent> NextEvent(Millis timeout);
  std::size_t PendingEvents() const;
  // Waits until a received byte or an event is waiting; false on time-out or
  // Cancel().
  bool WaitActivity(Millis timeout);

  // Bytes from the PC under Windows read time-outs (the PC port's rules).
  SerialIo Read(std::uint8_t* buffer, std::size_t n, const CommTimeouts& timeouts,
                std::size_t& got);
  // Whatever is there, up to n, once at least one byte is (or the time-out
  // passed: 0).
  std::size_t ReadSome(std::uint8_t* buffer, std::size_t n, Millis timeout);
  std::size_t BytesWaiting() const;
  // Bytes of the PC taken into the read stream since creation.
  std::uint64_t BytesReceived() const;
  // Bytes of the PC lost to a break or a baud mismatch.
  std::uint64_t BytesDiscarded() const;

  // --- this end's outputs ---
  // Sends bytes to the PC at once; false when no PC has the port open.
  bool Write(const std::uint8_t* data, std::size_t n);
  // Sends bytes in small pieces, each only while the PC's RTS is on (the
  // adapter's side of RTS/CTS flow control). Returns how many went before the
  // time-out, a Cancel() or the PC's close.
  std::size_t WriteWhileRts(const std::uint8_t* data, std::size_t n, Millis timeout);
  // Each line that changes is a message of its own (CTS first). Kept while no
  // PC is connected and shown to the next one at its open.
  void SetCts(bool on);
  void SetDsr(bool on);
  void SetLines(bool cts, bool dsr);
  ModemLines Lines() const;
  // The adapter's own rate; 0 (the start): whatever the PC uses.
  void SetBaud(std::uint32_t baud);
  std::uint32_t Baud() const;

  // Pulls the plug: the PC's port reports kGone.
  void DropConnection();
  // Wakes every NextEvent, WaitConnected, WaitActivity, Read, ReadSome and
  // WriteWhileRts blocked here, and every later one.
  void Cancel();

 private:
  class Impl;
  explicit VirtualSerialAdapterEnd(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qbx::plat
