#pragma once
// Tells the technician once when the adapter stops answering and once when it
// answers again, however many requests and reads fail in between. With its
// heartbeat on, the RP1210 library answers a client whose adapter is gone
// with ERR_HARDWARE_NOT_RESPONDING (sends, commands) and
// ERR_HARDWARE_STATUS_CHANGE (reads, negated) until it has set the client up
// again. The request/read thread hands its results here; nothing else is
// asked of the library.
#include <array>
#include <functional>
#include <string>

#include "qbx/diagnostics/app/program_context.h"

namespace qbx::diagnostics {

// True for the library's adapter-lost errors, as sends (142, 162) or reads
// (-142, -162) give them.
bool IsAdapterLost(short result);

class AdapterLossWatch {
 public:
  using ShowLine = std::function<void(const std::string& line)>;
  explicit AdapterLossWatch(ShowLine show) : show_(std::move(show)) {}

  // A read's result: a message (> 0) shows the link is served again; an
  // adapter-lost error marks it lost; anything else changes nothing.
  void OnRead(Link link, short result);
  // A send's RP1210 result: 0 shows the link is served again; an
  // adapter-lost error marks it lost.
  void OnSend(Link link, short result);
  bool Lost() const { return lost_[0] || lost_[1]; }

 private:
  void MarkLost(Link link, short result);
  void MarkServed(Link link);

  ShowLine show_;
  // Per link: both clients reach the same adapter, but each is set up again
  // on its own, so the adapter is back only when every lost link is served.
  std::array<bool, 2> lost_{};
};

}  // namespace qbx::diagnostics
