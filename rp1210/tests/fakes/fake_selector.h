#pragma once
// A stand-in for the multiple-adapter selector QBXMRP32, for the RP1210
// library's unit tests: the 23 entry points the library binds, over adapters
// kept in memory. Like a real adapter link it has a receive thread of its own
// (the callback thread): every acknowledged call waits, on the caller's
// thread, until that thread has "decoded" its acknowledgement, and every
// callback runs there, in order. A caller that holds a lock a callback needs
// across such a call therefore times out here exactly as it would on an
// adapter.
//
// The test binds FakeSelectorControl from the same file the library loads
// (through QBX_LIBRARY_PATH) and steers and watches the fake through it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qbx/driver/driver_records.h"
#include "qbx/platform/clock.h"

namespace qbx::rp1210::fake {

struct LoadedMailbox {
  driver::MailBoxRecord* record = nullptr;
  driver::MailBoxBlock block{};  // as it was loaded
};

// A message handed to the adapter: a transmit load that sends at once
// (transmit option set) or a transmit update.
struct Transmission {
  std::string entry;  // "LoadMailBox" or "UpdateTransmitMailBox"
  driver::MailBoxRecord* record = nullptr;
  driver::MailBoxBlock block{};    // loads: as given (its buffer is not to be followed)
  std::uint8_t flags = 0;          // updates: the field flags
  std::uint32_t identifier = 0;    // updates: the record's identifier then
  std::uint8_t j1708Id[3]{};       // updates: the record's J1708 identifier bytes then
  std::vector<std::uint8_t> data;  // the data bytes handed over
};

class FakeSelector {
 public:
  virtual ~FakeSelector() = default;
  // No adapters, every knob at its default, nothing logged. Only between tests.
  virtual void Reset() = 0;

  // How long an acknowledged call waits for its acknowledgement (500 ms).
  virtual void SetResponseTimeout(plat::Millis ms) = 0;
  // The callback thread decodes each acknowledgement this much later.
  virtual void SetAckDelay(plat::Millis ms) = 0;
  // The next count acknowledgements are lost: those calls answer 1.
  virtual void DropAcks(int count) = 0;
  // The version text of an adapter opened for device (-1: every device
  // without a text of its own). Default "QBX,10.01,5,3.02.04,BUF32768".
  virtual void SetVersionText(int device, const std::string& text) = 0;
  // The next count CheckDataLink calls get no answer.
  virtual void FailCheckDataLink(int count) = 0;
  // The next `times` calls of entry (times < 0: all) answer result at once,
  // doing nothing.
  virtual void ForceResult(const std::string& entry, std::int32_t result, int times) = 0;
  // InitQBX for device answers this handle (default 0x1000 + device), so two
  // devices can share one adapter as USB opens do.
  virtual void MapDevice(int device, std::uint16_t handle) = 0;
  // The next count transmit loads find no free mailbox (10).
  virtual void AnswerNoMailbox(int count) = 0;
  // The adapter's timer starts again from 0 (an adapter reset).
  virtual void ResetAdapterTimer(std::uint16_t handle) = 0;
  // The open link to the adapter dies (as a serial link whose adapter end
  // went away and came back): every call on it answers 1 at once until the
  // adapter is closed and opened again.
  virtual void KillLink(std::uint16_t handle) = 0;
  // The adapters answer nothing: every acknowledged call answers 1 after the
  // response time-out, and an InitQBX then opens nothing.
  virtual void SetSilent(bool on) = 0;
  // Transmissions report their completion (default on).
  virtual void SetAutoComplete(bool on) = 0;
  // Completions of transmissions are kept back (as by a slow bus) until
  // released, oldest first; off lets later ones through again.
  virtual void HoldCompletions(bool on) = 0;
  virtual int HeldCompletions() = 0;
  // Reports the oldest held completion on the callback thread; false for none.
  virtual bool ReleaseCompletion() = 0;
  // Every message handed to the adapter, in order.
  virtual std::vector<Transmission> Transmissions(std::uint16_t handle) = 0;

  // Every call, one line each: "<entry> <arguments>", handles in hex.
  virtual std::vector<std::string> Calls() = 0;
  virtual void ClearCalls() = 0;
  virtual int Count(const std::string& entry) = 0;
  // The name SetINIFile gave last.
  virtual std::string IniFile() = 0;
  virtual std::vector<std::uint16_t> OpenHandles() = 0;
  // Opens minus closes of an adapter.
  virtual int UseCount(std::uint16_t handle) = 0;
  virtual std::vector<LoadedMailbox> Mailboxes(std::uint16_t handle) = 0;
  virtual std::vector<driver::DataLinkRecord> DataLinks(std::uint16_t handle) = 0;
  virtual std::string BufferText(std::uint16_t handle) = 0;

  // Runs work on the callback thread, after everything queued before it.
  virtual void Post(std::function<void()> work) = 0;
  // True once the callback thread has run everything queued (real time).
  virtual bool AwaitIdle(int realTimeoutMs) = 0;
  // A data-link event, delivered as the driver delivers it (record for a CAN
  // type with code 6 or more: that type's transmit mailbox `mailbox`).
  virtual void EmitLinkEvent(std::uint16_t handle, std::uint8_t linkType, std::uint8_t code,
                             std::uint8_t mailbox) = 0;
  // Mailbox data into a receive record (any record, loaded here or not):
  // filled, copied to its buffer, its data callback called.
  virtual void Receive(driver::MailBoxRecord* record, std::uint32_t identifier,
                       std::vector<std::uint8_t> data, std::uint32_t timestamp) = 0;
  // A frame on the bus, as the adapter hands it on: to the lowest-numbered
  // single-frame receive mailbox of linkType whose identifier width (29 or
  // 11; J1708 mailboxes take any) and identifier under its mask match, as
  // loaded. J1708: identifier holds the MID in bits 8-15 and the byte after
  // it in bits 0-7. False when no mailbox takes the frame.
  virtual bool Deliver(std::uint16_t handle, std::uint8_t linkType, std::uint8_t width,
                       std::uint32_t identifier, std::vector<std::uint8_t> data,
                       std::uint32_t timestamp) = 0;
};

}  // namespace qbx::rp1210::fake

extern "C" qbx::rp1210::fake::FakeSelector* FakeSelectorControl();
