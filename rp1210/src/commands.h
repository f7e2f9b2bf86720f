#pragma once
// RP1210_SendCommand: resets, the client's filters and the context's receive
// mailboxes behind them, echo and receive switches, and the J1708 mode.
namespace qbx::rp1210 {

struct ClientRecord;

// The command's result. A successful reset (command 0) disconnects the
// caller and answers the disconnect's result.
short RunCommand(short command, short clientId, char* data, short length);

// A disconnecting client's mailbox users leave its context, unloading the
// mailboxes no other client (or address claim) uses. No pins remain on it.
void DropClientMailboxes(ClientRecord& client);

}  // namespace qbx::rp1210
