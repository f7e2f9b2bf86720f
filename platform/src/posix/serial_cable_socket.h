#pragma once
// One end of a virtual serial cable's socket: whole messages out, a stream of
// decoded messages in. Both the PC's port and the simulator's adapter end use it.
#include <atomic>
#include <functional>
#include <mutex>

#include "qbx/platform/sync.h"
#include "serial_cable_protocol.h"

namespace qbx::plat::cable {

class CableSocket {
 public:
  // Takes ownership of a connected stream socket and makes it non-blocking.
  explicit CableSocket(int fd);
  ~CableSocket();
  CableSocket(const CableSocket&) = delete;
  CableSocket& operator=(const CableSocket&) = delete;

  int Fd() const { return fd_; }

  // Sends one whole message, waiting while the peer's buffer is full. Fails
  // when the connection is broken or shut down, or when abort is signalled
  // meanwhile; a message cut short would corrupt the stream, so the connection
  // is then broken for good.
  bool Send(const Message& m, const WakeUp* abort = nullptr);

  // Reads whatever the socket holds now (never blocks) and hands each complete
  // message to sink, in order. False at end of stream, on a socket error or on
  // bytes that are not messages. One reader at a time.
  bool Receive(const std::function<void(Message&)>& sink);

  // Blocks until the socket is readable or the connection is shut down.
  // False when shut down.
  bool AwaitReadable();

  // Ends the connection both ways (the peer sees the end at once) and wakes
  // every blocked Send and AwaitReadable. The descriptor stays until
  // destruction, so a thread still using it never touches a reused number.
  void Shutdown();
  bool IsBroken() const { return broken_.load(); }

 private:
  int fd_;
  std::mutex sendMutex_;
  WakeUp stop_;
  std::atomic<bool> broken_{false};
  Decoder decoder_;
};

}  // namespace qbx::plat::cable
