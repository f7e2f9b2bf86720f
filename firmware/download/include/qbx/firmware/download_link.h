#pragma once
// The seam between the download engine and one link to the adapter (USB or
// serial). The engine relies on exactly what is written here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace qbx::firmware {

class LoaderProtocol;
using ProgressCallback = void (*)(int percent);

class DownloadLink {
 public:
  virtual ~DownloadLink() = default;

  // 0 when the link is open (0 = the USB adapter, n = COM n), anything else
  // when it is not. After 0, writes and reads reach the adapter, whether its
  // firmware or its loader runs.
  virtual int Open(std::int16_t port) = 0;
  // Always allowed; a write or close on a closed link does nothing harmful.
  virtual void Close() = 0;
  // Up to `count` bytes that arrived within the link's own read time-out;
  // 0 when nothing came or the transfer failed. Records whether it completed.
  virtual std::size_t Read(std::size_t count, std::uint8_t* buffer) = 0;
  // Bytes written; records whether all of them went out.
  virtual std::size_t Write(const std::uint8_t* bytes, std::size_t count) = 0;
  // 0 when the last write and the last read both completed (each link has its
  // own rule for a read that got nothing), non-zero otherwise.
  virtual int Status() = 0;
  // Discard pending input or output; may do nothing.
  virtual void PurgeReceive() = 0;
  virtual void PurgeTransmit() = 0;

  // Hooks for the serial library; the USB links keep the defaults.
  // Moves the host side of the line to `baud`; false when it cannot.
  virtual bool SetSpeed(int baud) {
    (void)baud;
    return true;
  }
  // Runs after the reopen at the start of a download (the serial library
  // moves the loader to its fast speed here); the result is not examined.
  virtual void AfterDownloadReopen(LoaderProtocol& protocol) { (void)protocol; }
  // The loader did not answer at the speed every open starts with: moves the
  // host side to the loader's fast speed, where a download that failed
  // part-way leaves it. False when the link has no other speed to ask at.
  virtual bool TryLoaderFastSpeed() { return false; }
  // Whether an identity frame carries its checksum byte (serial: 5 bytes,
  // USB: the first 4 only).
  virtual bool FramesCarryChecksum() const { return false; }
};

}  // namespace qbx::firmware
