#pragma once
// Pieces the driver-level end-to-end tests share: the frame codes they count
// at the simulated adapter, the vehicle they drive, and the records of its
// J1939 channel and mailboxes as they load them through a driver library.
#include <cstdint>
#include <string>

#include "qbx/driver/driver_records.h"
#include "sim_process.h"

namespace qbx::e2e {

// The version text the simulator's adapters answer unless --version says
// otherwise.
inline constexpr const char* kSimVersion = "Varnholt,10.01,5.0.0,3.02.04,BUF32768";

// PC frame codes the adapter counts ("frames <adapter> <code>").
inline constexpr int kInitDataLinkCode = 0x01;
inline constexpr int kCheckDataLinkCode = 0x20;
inline constexpr int kReceiveLoadCode = 0x42;

// How many PC frames of a code an adapter of the simulator has received; -1
// when the simulator does not say.
int Frames(SimProcess& sim, const std::string& adapter, int code);

// Writes "truck.txt" of the Windows directory: an engine controller sending
// PGN 0xFEF1 (F1 22 33 44 55 66 77 88) from address 0 every 50 ms, and a
// recorder, on the J1939 channel. Its path; "" when it cannot be written.
std::string WriteEngineVehicle();

// Threads of this process. A sanitizer's runtime starts a helper thread of its
// own with the first thread a program makes, so a test makes one before it
// takes the count it compares with.
int ThreadCount();

// The J1939 channel (link type 3) at 250 kbit/s.
driver::DataLinkRecord J1939DataLink();
// A receive mailbox of the J1939 channel for PGN 0xFEF1 from any source.
driver::MailBoxBlock Fef1ReceiveBlock(driver::MailBoxCallback callback = nullptr);
// A one-shot transmit mailbox of the J1939 channel: a request for PGN 0xFEEC
// from 0xF9 to destination, put on the bus once.
driver::MailBoxBlock FeecRequestBlock(std::uint8_t destination);

}  // namespace qbx::e2e
