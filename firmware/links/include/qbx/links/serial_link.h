#pragma once
// The serial download link: the DownloadLink of the serial download library
// on a COM port, plus what only a serial adapter needs: the speed change, the
// check for an adapter that takes turns through the modem lines (DSR/DTR) and
// the framed exchange of that discipline, done on the caller's thread without
// a reader thread. The library's own connection step (SerialInitialize) and
// its identification and loader entry sit on top.
//
// Every wait for a line polls the modem status every 1 ms on the platform
// clock and has a bound, so a silent adapter never holds the caller.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qbx/firmware/download_engine.h"
#include "qbx/firmware/download_link.h"
#include "qbx/platform/serial.h"

namespace qbx::links {

class SerialDownloadLink final : public firmware::DownloadLink {
 public:
  static constexpr std::size_t kMaxTransfer = 2048;
  // Reply bytes of the framed exchange.
  static constexpr std::uint8_t kReplyGood = 0xC0;
  static constexpr std::uint8_t kReplyBadSum = 0xD0;
  static constexpr std::uint8_t kReplyTooLong = 0xDA;
  // How long the framed read waits for the adapter to end its turn.
  static constexpr plat::Millis kLineWait = 1000;
  // A write's answer on a closed port: never the length asked for.
  static constexpr std::size_t kClosedWrite = static_cast<std::size_t>(-2);

  SerialDownloadLink() = default;
  ~SerialDownloadLink() override;

  // 0; 2 when a port is open already or COMn cannot be opened or set up
  // (9600 baud, the plain settings; the framed ones again while the framed
  // flag is set).
  int Open(std::int16_t port) override;
  void Close() override;
  // Up to count bytes (at most 2048) within the port's time-outs; 0 on a
  // closed port. Nothing arriving counts as a completed read.
  std::size_t Read(std::size_t count, std::uint8_t* buffer) override;
  // count, or 0 for a failed or short write; kClosedWrite on a closed port.
  std::size_t Write(const std::uint8_t* bytes, std::size_t count) override;
  // 0 when the last write and read both completed; 1 otherwise and on a
  // closed port.
  int Status() override;
  void PurgeReceive() override;
  void PurgeTransmit() override;
  bool SetSpeed(int baud) override { return SetBaud(static_cast<std::uint32_t>(baud)) == 0; }
  // The loader moves to its fast speed right after the download's reopen.
  void AfterDownloadReopen(firmware::LoaderProtocol& protocol) override;
  // A port still at 9600 moves to 115200.
  bool TryLoaderFastSpeed() override;
  bool FramesCarryChecksum() const override { return true; }

  // 0, or 2 when there is no port or CTS stays off for 100 ms.
  int SetBaud(std::uint32_t rate);
  // CTS and DSR both on: plain (0); else the framed settings, the framed flag
  // set, and 1.
  int FramedCheck();
  // Back to the plain settings; the framed flag cleared.
  void RestorePlainSettings();
  bool Framed() const { return framed_; }
  // The PC's turn: the request on DTR, the frame, the adapter's reply byte.
  std::size_t FramedWrite(const std::uint8_t* bytes, std::size_t count);
  // The adapter's turn: one frame into buffer (count at least 3), answered
  // with a reply byte; the bytes read, 0 when the turn failed.
  std::size_t FramedRead(std::size_t count, std::uint8_t* buffer);

  bool IsOpen() const { return port_ != nullptr; }
  plat::SerialPort* Port() { return port_.get(); }

 private:
  // Polls CTS every 1 ms up to `tries` times; true once it is on.
  bool WaitCts(int tries);
  // Polls until CTS (or DSR) is off, at most kLineWait; false on the bound.
  bool WaitLineOff(bool cts);
  bool ApplyFramedSettings();

  std::unique_ptr<plat::SerialPort> port_;
  bool readDone_ = false;
  bool writeDone_ = false;
  bool framed_ = false;
};

// The serial identification: the adapter's identity answer, or nothing.
// Framed or plain as the modem lines say; the framed flag is left set for the
// loader entry.
std::optional<std::string> SerialIdentifyAdapter(SerialDownloadLink& link,
                                                 firmware::LoaderProtocol& protocol,
                                                 std::int16_t port);
// Sends the jump to the loader (framed or plain) and restores the plain
// settings.
void SerialEnterLoader(SerialDownloadLink& link);
// The serial library's InitializeCommunication over the engine.
int SerialInitialize(firmware::DownloadEngine& engine, SerialDownloadLink& link, std::int16_t port,
                     firmware::ProgressCallback progress);

}  // namespace qbx::links
