#pragma once
// The library's callbacks that mailbox records and data links name; the
// driver calls them on its receive thread (receive_path.cpp,
// transmit_reports.cpp).
#include <cstdint>

#include "qbx/driver/driver_records.h"

extern "C" {
void Rp1210OnMailboxReceived(qbx::driver::MailBoxRecord* record);
void Rp1210OnMailboxTransmitted(qbx::driver::MailBoxRecord* record);
void Rp1210IgnoreMailboxEvent(qbx::driver::MailBoxRecord* record);
void Rp1210OnClaimMailboxDone(qbx::driver::MailBoxRecord* record);
void Rp1210OnDataLinkError(qbx::driver::MailBoxRecord* record, std::uint8_t* eventData);
}
