#pragma once
// What the driver calls on its receive thread, and the fan-out of received
// messages to the clients of a context.
//
// Every callback pins its context by the mailbox's user value and does memory
// work only: it never takes the context list, the selector gate, an adapter
// lock or a send lock, and never calls the driver (work of that kind goes to
// the context's worker). Clients are pinned under the client-table lock, then
// served without it (on a dispatcher both pins last for its batch, see
// receive_batch.h); window notifications are posted with no lock and no pin
// held.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "client_table.h"
#include "driver_callbacks.h"
#include "qbx/driver/driver_records.h"
#include "qbx/platform/window_message.h"
#include "receive_batch.h"

namespace qbx::rp1210 {

struct ClientRecord;
struct DeviceContext;

// Window notifications collected during a delivery and posted once nothing
// is pinned any more: the window's handler runs on the posting thread and may
// call back into the library, even disconnect the client it was told about.
class WindowPosts {
 public:
  void Add(plat::WindowHandle window, unsigned message);
  // Settles the calling thread's receive batch first (its pins go).
  void Send() const {
    if (count_ > 0) SendNow();
  }

 private:
  void SendNow() const;
  struct Post {
    plat::WindowHandle window;
    unsigned message;
  };
  std::array<Post, kClientSlots> posts_;  // the first count_
  int count_ = 0;
};

// Offers a read message (echo off layout) to every client of the pinned
// context that receives, inserting the echo byte 0 for clients with echo on.
void DistributeReceived(ReceivePins& pins, std::span<const std::uint8_t> message,
                        std::uint32_t tick, WindowPosts& posts);

// Queues a read message for one client when its filters accept it. echoByte:
// as QueueForClient's. True when the message went at once into an empty queue
// of a client with a window, which is then to be told.
bool OfferToClient(ClientRecord& client, std::span<const std::uint8_t> message, int echoByte);

}  // namespace qbx::rp1210
