/*
 * Turns the result codes of reads and sends into status lines about losing and regaining the
 * adapter. OnRead and OnSend sort each result into served, lost or neither, and the Mark methods
 * keep one flag per link; a result that is neither changes nothing.
 */
#include "qbx/diagnostics/app/adapter_loss_watch.h"

#include <cstdio>

#include "qbx/rp1210/rp1210_api.h"
#include "qbx/rp1210client/error_names.h"

namespace qbx::diagnostics {

namespace {

std::size_t Index(Link link) {
  return link == Link::kJ1708 ? 0 : 1;
}

}  // namespace

bool IsAdapterLost(short result) {
  // Drops the sign, so a negated code and a positive one compare alike.
  const int code = result < 0 ? -result : result;
  return code == rp1210::kErrHardwareNotResponding || code == rp1210::kErrHardwareStatusChange;
}

void AdapterLossWatch::OnRead(Link link, short result) {
  if (rp1210::ReadReturnedMessage(result)) {
    MarkServed(link);
  } else if (IsAdapterLost(result)) {
    MarkLost(link, result);
  }
}

void AdapterLossWatch::OnSend(Link link, short result) {
  if (result == rp1210::kNoErrors) {
    MarkServed(link);
  } else if (IsAdapterLost(result)) {
    MarkLost(link, result);
  }
}

void AdapterLossWatch::MarkLost(Link link, short result) {
  // Taken before the flag is set: a further loss updates its flag without a second line.
  const bool wasLost = Lost();
  lost_[Index(link)] = true;
  if (wasLost) return;
  const char* name = rp1210client::RP1210ErrorName(result < 0 ? -result : result);
  char line[160];
  std::snprintf(line, sizeof line,
                "Adapter not responding (%s: %s).  No messages until it answers again...",
                link == Link::kJ1708 ? "J1708" : "J1939", name != nullptr ? name : "?");
  show_(line);
}

void AdapterLossWatch::MarkServed(Link link) {
  if (!lost_[Index(link)]) return;
  lost_[Index(link)] = false;
  if (!Lost()) show_("Adapter answering again.");
}

}  // namespace qbx::diagnostics
