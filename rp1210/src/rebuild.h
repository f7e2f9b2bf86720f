#pragma once
// Moving one client onto the device context of another connect setting (the
// J1708 mode of command 15): its share of the old context is released first,
// because the new setting's data link replaces the old one on the adapter,
// then the new context is opened or shared and the client's mailboxes (its
// pass-all set or its filters) are loaded there.
#include "vendor_ini.h"

namespace qbx::rp1210 {

struct ClientRecord;
struct DeviceContext;

// Rebuilds client on a context for info: 0, or the error of the open or of a
// mailbox load. When the new context cannot be opened the client goes back
// to one of its old setting (and the open's error is still the result); when
// not even that opens, it is left without a context and marked faulty, so
// every later call but a disconnect answers 142.
//
// The caller holds the client's send lock (which keeps client.context still
// for everyone reading it under that lock) and a pin on the client.
short RebuildClient(ClientRecord& client, const ConnectInfo& info);

// A copy of the connect record a context keeps, taken while nothing rewrites
// it (an adapter rebuild renews its data link under the context list's lock).
ConnectInfo CopyConnectInfo(DeviceContext& ctx);

// Loads the client's mailboxes into its current context: its pass-all set
// when its filters are open, and one mailbox per filter entry, stopping at
// the first error. The caller holds the client's send lock.
short LoadClientMailboxes(ClientRecord& client);

}  // namespace qbx::rp1210
