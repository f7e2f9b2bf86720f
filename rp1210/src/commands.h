#pragma once
// RP1210_SendCommand: resets, the client's filters and the context's receive
// mailboxes behind them, echo and receive switches, and the J1708 mode.
namespace qbx::rp1210 {

// The command's result. A successful reset (command 0) disconnects the
// caller and answers the disconnect's result.
short RunCommand(short command, short clientId, char* data, short length);

}  // namespace qbx::rp1210
