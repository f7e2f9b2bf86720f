#pragma once
// The device end of a virtual USB device: a Unix socket in
// <Windows directory>/usb/<name> that the USB service's virtual backend finds,
// opens and talks to as it would to a bulk device on a bus. The adapter
// simulator serves its virtual adapters with it; tests use it in-process.
//
// The device serves the descriptors it was given (as they are, so malformed
// ones can be served too), hands every OUT transfer to a callback and sends IN
// transfers one at a time, each keeping its boundary. Detach removes it from
// the bus (the host's calls answer kGone and a removal is reported); Attach
// plugs it in again as a new attachment.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qbx/platform/clock.h"
#include "qbx/platform/usb.h"
#include "qbx/platform/usb_descriptors.h"

namespace qbx::plat {

// How the device answers an OUT transfer.
enum class VirtualOutReply {
  kAccept,  // taken: the host's write completes
  kStall,   // refused with a stall: the host's write answers kStall
  kIgnore,  // no answer: the host's write runs into its time-out
};

class VirtualUsbDevice {
 public:
  struct Handlers {
    // An OUT transfer from the host, on the device's thread. Return promptly
    // (queue the work): the device answers nothing else meanwhile. Unset:
    // every transfer is accepted and dropped.
    std::function<VirtualOutReply(std::uint8_t endpoint, const std::uint8_t* data,
                                  std::size_t size)>
        onOut;
    // A host opened (true) or closed (false) the device, also when a Detach
    // ended its use; on the device's thread.
    std::function<void(bool opened)> onHost;
  };

  // The socket is <Windows directory>/usb/<name>, with the Windows directory
  // in force now. A name is letters, digits, '.', '_' and '-', not starting
  // with '.'.
  VirtualUsbDevice(std::string name, UsbDescriptorSet descriptors, Handlers handlers = {});
  // Detaches.
  ~VirtualUsbDevice();
  VirtualUsbDevice(const VirtualUsbDevice&) = delete;
  VirtualUsbDevice& operator=(const VirtualUsbDevice&) = delete;

  // Plugs the device in: makes the folder and the socket (a stale socket of
  // the name that nobody serves is replaced) and starts the device's thread.
  // False, with Error() set, for a bad name, a path over the Unix-socket limit
  // (EADDRINUSE: a live device of the name is there) or a socket failure.
  // Attached already: true. Not from the device's callbacks (EDEADLK).
  bool Attach();
  // Unplugs it: closes every connection and removes the socket. Called from
  // the device's own callbacks it takes effect as soon as the callback returns.
  void Detach();

  bool IsAttached() const;
  // A host has the device open.
  bool IsOpen() const;

  // Sends one IN transfer (endpoint with bit 7 set; size 0 sends a
  // zero-length packet). Waits up to timeout while the host holds too much
  // unread data. kGone when no host has the device open or it is detached;
  // kInvalid for an OUT endpoint or an oversized transfer. Any thread.
  UsbResult SendIn(std::uint8_t endpoint, const std::uint8_t* data, std::size_t size,
                   Millis timeout = kForever);

  const std::string& Name() const;
  const std::string& SocketPath() const;
  // errno of the last failed Attach.
  int Error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qbx::plat
