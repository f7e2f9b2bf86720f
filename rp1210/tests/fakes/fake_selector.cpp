// The fake QBXMRP32 (see fake_selector.h). Effects happen at the call; the
// caller then waits for the acknowledgement the callback thread decodes.
#include "fake_selector.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "qbx/driver/driver_exports.h"

// Stands in for the driver library in memory: the exported C functions at the end forward to one
// process-wide object, which FakeSelectorControl hands to tests for steering and inspection. An
// entry first logs itself and looks for a forced result, then changes the adapter's state under
// the state mutex. An acknowledged entry then queues an acknowledgement and waits until the worker
// thread has marked it. That same thread runs the data, completion and link-event callbacks in
// queue order, so a slow callback also delays acknowledgements. An acknowledged entry called from
// inside a callback waits for the thread it runs on and ends with 1.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace qbx::rp1210::fake {
namespace {

namespace drv = qbx::driver;

constexpr const char* kDefaultVersion = "QBX,10.01,5,3.02.04,BUF32768";
// There is one pool for each pair of link type and direction, so 16 receive and 16 transmit
// mailboxes of one link type can be loaded side by side.
constexpr int kMailboxesPerPool = 16;
constexpr plat::Millis kAnswerWait = 5000;

// Pads to at least four digits, which the substr(4) calls on byte values rely on: 0x40 becomes
// "0x0040", and cutting four characters leaves "40".
std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(v));
  return text;
}

// State of one open handle. It exists while useCount is above zero; the last restore erases it
// together with its mailbox records, so record pointers held by a test or client end there. A
// later open starts with a fresh one.
struct Adapter {
  int useCount = 0;
  // No entry clears this flag on an existing adapter. Opening again while uses remain just raises
  // useCount, so every use has to be restored before a new open gives a live link.
  bool dead = false;  // its link died: calls answer 1 until it is opened anew
  std::string versionText;
  std::string bufferText;
  plat::Millis timerBase = 0;
  std::map<std::uint8_t, drv::DataLinkRecord> dataLinks;  // by link type
  // Keeps a copy of each initialisation in order, whereas dataLinks holds just the latest one for
  // a link type.
  std::vector<drv::DataLinkRecord> dataLinkHistory;
  // Records live until the adapter closes, as the driver's do.
  std::deque<std::unique_ptr<drv::MailBoxRecord>> records;
  // The block is a copy taken at load time, and Deliver matches against it, so later changes to
  // the record do not alter what a mailbox receives. The map is ordered by pointer, not by load
  // order or mailbox number.
  std::map<drv::MailBoxRecord*, drv::MailBoxBlock> loaded;
  std::vector<Transmission> transmissions;
};

// Held by shared_ptr on both sides: a caller that times out drops its share while the queued item
// may still be waiting, and the worker can then set the flag without touching freed memory.
struct Ack {
  bool done = false;
};

// Either ack or work is set. lost and delay matter for an acknowledgement only.
struct Item {
  std::shared_ptr<Ack> ack;  // an acknowledgement to decode, or
  bool lost = false;
  plat::Millis delay = 0;
  std::function<void()> work;  // a callback to run
};

class Fake final : public FakeSelector {
 public:
  Fake() { ResetLocked(); }

  // ---- control -------------------------------------------------------------
  void Reset() override {
    // The work queue is not emptied here, while the adapters and their records are freed. Queued
    // deliveries hold raw record pointers, so let the queue run dry with AwaitIdle before
    // resetting.
    std::lock_guard<std::mutex> lock(m_);
    ResetLocked();
  }
  void SetResponseTimeout(plat::Millis ms) override { Set(responseTimeout_, ms); }
  void SetAckDelay(plat::Millis ms) override { Set(ackDelay_, ms); }
  void DropAcks(int count) override { Set(dropAcks_, count); }
  void SetVersionText(int device, const std::string& text) override {
    std::lock_guard<std::mutex> lock(m_);
    versions_[device] = text;
  }
  void FailCheckDataLink(int count) override { Set(failCheck_, count); }
  void ForceResult(const std::string& entry, std::int32_t result, int times) override {
    std::lock_guard<std::mutex> lock(m_);
    // A positive count is used up call by call, a negative one stays in force, and zero switches
    // the entry back to normal. With {33, 2} two calls return 33 and the third runs normally.
    forced_[entry] = {result, times};
  }
  void MapDevice(int device, std::uint16_t handle) override {
    std::lock_guard<std::mutex> lock(m_);
    // Two device numbers mapped to one handle share one adapter, with a common use count, timer
    // and set of mailboxes.
    deviceHandles_[device] = handle;
  }
  void AnswerNoMailbox(int count) override { Set(noMailbox_, count); }
  void ResetAdapterTimer(std::uint16_t handle) override {
    std::lock_guard<std::mutex> lock(m_);
    // Moving the base to now makes RequestTimerValue count from zero again, which is how a client
    // sees an adapter restart. Mailboxes and data links stay as they are.
    if (auto it = adapters_.find(handle); it != adapters_.end()) it->second.timerBase = plat::Now();
  }
  void KillLink(std::uint16_t handle) override {
    std::lock_guard<std::mutex> lock(m_);
    if (auto it = adapters_.find(handle); it != adapters_.end()) it->second.dead = true;
  }
  void SetSilent(bool on) override { Set(silent_, on); }
  void SetAutoComplete(bool on) override { Set(autoComplete_, on); }
  void HoldCompletions(bool on) override { Set(holdCompletions_, on); }
  int HeldCompletions() override {
    std::lock_guard<std::mutex> lock(m_);
    return static_cast<int>(held_.size());
  }
  // Lets the oldest held completion go, one for each call, and returns false when none is held.
  // Switching HoldCompletions off does not release those already held; they still have to be
  // fetched here.
  bool ReleaseCompletion() override {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (held_.empty()) return false;
      work = std::move(held_.front());
      held_.pop_front();
    }
    // Posted after m_ is released, so that the state mutex and the queue mutex are not held
    // together.
    Post(std::move(work));
    return true;
  }
  std::vector<Transmission> Transmissions(std::uint16_t handle) override {
    std::lock_guard<std::mutex> lock(m_);
    auto it = adapters_.find(handle);
    return it == adapters_.end() ? std::vector<Transmission>{} : it->second.transmissions;
  }

  std::vector<std::string> Calls() override {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
  }
  void ClearCalls() override {
    std::lock_guard<std::mutex> lock(m_);
    calls_.clear();
  }
  int Count(const std::string& entry) override {
    std::lock_guard<std::mutex> lock(m_);
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const std::string& c) {
      // The name must end at a space or at the end of the log line, so "UpdateTransmitMailBox"
      // does not count "UpdateTransmitMailBoxAsync 0x1001 flags=40". An entry given with its
      // leading arguments, such as "InitDataLink 0x1001", matches too.
      return c.compare(0, entry.size(), entry) == 0 &&
             (c.size() == entry.size() || c[entry.size()] == ' ');
    }));
  }
  std::string IniFile() override {
    std::lock_guard<std::mutex> lock(m_);
    return iniFile_;
  }
  std::vector<std::uint16_t> OpenHandles() override {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::uint16_t> handles;
    for (auto& [h, a] : adapters_) handles.push_back(h);
    return handles;
  }
  int UseCount(std::uint16_t handle) override {
    std::lock_guard<std::mutex> lock(m_);
    auto it = adapters_.find(handle);
    return it == adapters_.end() ? 0 : it->second.useCount;
  }
  std::vector<LoadedMailbox> Mailboxes(std::uint16_t handle) override {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<LoadedMailbox> all;
    if (auto it = adapters_.find(handle); it != adapters_.end()) {
      // Walks records rather than loaded to return the mailboxes in load order; the lookup in
      // loaded skips those unloaded since.
      for (auto& r : it->second.records) {
        if (auto l = it->second.loaded.find(r.get()); l != it->second.loaded.end()) {
          all.push_back({r.get(), l->second});
        }
      }
    }
    return all;
  }
  std::vector<drv::DataLinkRecord> DataLinks(std::uint16_t handle) override {
    std::lock_guard<std::mutex> lock(m_);
    auto it = adapters_.find(handle);
    return it == adapters_.end() ? std::vector<drv::DataLinkRecord>{} : it->second.dataLinkHistory;
  }
  std::string BufferText(std::uint16_t handle) override {
    std::lock_guard<std::mutex> lock(m_);
    auto it = adapters_.find(handle);
    return it == adapters_.end() ? std::string() : it->second.bufferText;
  }

  void Post(std::function<void()> work) override {
    Enqueue(Item{nullptr, false, 0, std::move(work)});
  }
  bool AwaitIdle(int realTimeoutMs) override {
    std::unique_lock<std::mutex> lock(qm_);
    // busy_ covers the last item, which has left the queue but is still running. Completions held
    // back are not in the queue, so they do not keep this from returning true.
    return idle_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                          [&] { return queue_.empty() && !busy_; });
  }
  // Reports a link event to the callback of the data link last initialised for this type; without
  // an open adapter, data link or callback nothing is queued. The callback is copied under the
  // lock and called later on the worker thread.
  void EmitLinkEvent(std::uint16_t handle, std::uint8_t linkType, std::uint8_t code,
                     std::uint8_t mailbox) override {
    drv::LinkEventCallback callback = nullptr;
    drv::MailBoxRecord* record = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_);
      auto it = adapters_.find(handle);
      if (it == adapters_.end()) return;
      auto link = it->second.dataLinks.find(linkType);
      if (link == it->second.dataLinks.end()) return;
      callback = link->second.linkEventCallback;
      const bool can = linkType == 3 || linkType == 7 || linkType == 14 || linkType == 15;
      // Only these link types with a code of 6 or more pass a record, namely the loaded transmit
      // mailbox with that number. In other cases, or when no such mailbox is loaded, the callback
      // gets a null record.
      if (can && code >= 6) {
        for (auto& [r, block] : it->second.loaded) {
          if (r->linkType == linkType && r->transmit && r->number == mailbox) record = r;
        }
      }
    }
    if (callback == nullptr) return;
    Post([callback, record, linkType, code, mailbox] {
      // The array lives on the worker's stack, so the callback must copy what it wants to keep.
      std::uint8_t data[3] = {linkType, code, mailbox};
      callback(record, data);
    });
  }
  // Fills the record on the worker thread, then calls its data callback, so the callback finds the
  // message complete. There is no check that the mailbox is still loaded; an unloaded record
  // remains valid memory until its adapter closes.
  void Receive(drv::MailBoxRecord* record, std::uint32_t identifier, std::vector<std::uint8_t> data,
               std::uint32_t timestamp) override {
    Post([record, identifier, data = std::move(data), timestamp] {
      record->identifier = identifier;
      record->receivedTimestamp = timestamp;
      // The full length is reported even when the data is longer than the record's own array; the
      // copies below are cut to what fits.
      record->length = static_cast<std::uint16_t>(data.size());
      const std::size_t stored = std::min(data.size(), sizeof record->data);
      std::memcpy(record->data, data.data(), stored);
      if (record->copyToBuffer && record->buffer != nullptr) {
        // Bounded to what the mailbox was loaded for, as the driver copies.
        std::memcpy(record->buffer, data.data(),
                    std::min<std::size_t>(stored, record->bufferCapacity));
      }
      if (record->dataCallback != nullptr) record->dataCallback(record);
      // Set after the callback, which therefore still sees the value from before this message.
      record->updated = 1;
    });
  }

  // Routes a bus message to one receive mailbox, as an adapter would, and queues the delivery.
  // Returns false, with nothing queued, when the handle is not open or no mailbox matches.
  bool Deliver(std::uint16_t handle, std::uint8_t linkType, std::uint8_t width,
               std::uint32_t identifier, std::vector<std::uint8_t> data,
               std::uint32_t timestamp) override {
    drv::MailBoxRecord* target = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_);
      Adapter* a = Find(handle);
      if (a == nullptr) return false;
      for (auto& [r, b] : a->loaded) {
        if (b.transmit || b.linkType != linkType) continue;
        // The lowest mailbox number wins when several match. The comparison is needed because the
        // map iterates by pointer: with 2 already found, 5 is skipped and 0 may still replace it.
        if (target != nullptr && target->number < r->number) continue;
        bool match = false;
        if (linkType == 1) {
          // Bytes 1-2 of the block are the identifier bytes, 3-4 their mask.
          const std::uint8_t id[2] = {static_cast<std::uint8_t>(identifier >> 8),
                                      static_cast<std::uint8_t>(identifier)};
          // A set mask bit must agree, a clear one is ignored. Identifier 0x80BE against block
          // bytes 80 00 and mask FF 00 matches: the first byte is equal and the second is masked
          // out.
          match = ((id[0] ^ b.j1708Bytes[1]) & b.j1708Bytes[3]) == 0 &&
                  ((id[1] ^ b.j1708Bytes[2]) & b.j1708Bytes[4]) == 0;
        } else {
          const std::uint32_t loadedId = b.identifier;
          const std::uint32_t loadedMask = b.mask;
          // The same mask rule on the whole identifier, for mailboxes of kind 1 and equal width.
          // Loaded 0x18FEF100 with mask 0x00FFFF00 takes 0x0CFEF117, as the difference 0x14000017
          // has no bit inside the mask.
          match = b.kind == 1 && b.identifierWidth == width &&
                  ((identifier ^ loadedId) & loadedMask) == 0;
        }
        if (match) target = r;
      }
    }
    if (target == nullptr) return false;
    if (linkType == 1) {
      // Queued ahead of Receive, so the identifier bytes are in the record before the data
      // callback reads it.
      Post([target, identifier] {
        target->j1708Bytes[1] = static_cast<std::uint8_t>(identifier >> 8);
        target->j1708Bytes[2] = static_cast<std::uint8_t>(identifier);
      });
    }
    Receive(target, identifier, std::move(data), timestamp);
    return true;
  }

  // ---- the 23 entries ------------------------------------------------------
  std::int32_t InitQbx(std::uint16_t* handle, std::int16_t device) {
    // The INI file name in force is logged with the open, so a test can tell that SetINIFile came
    // first.
    Call call(*this, "InitQBX", std::to_string(device) + " " + IniFileUnlocked());
    if (call.forced) return call.result;
    std::uint16_t h = 0;
    {
      std::lock_guard<std::mutex> lock(m_);
      auto mapped = deviceHandles_.find(device);
      // Without a mapping the handle comes from the low byte of the device number: device 1 gives
      // 0x1001, and -1 gives 0x10FF.
      h = mapped != deviceHandles_.end() ? mapped->second
                                         : static_cast<std::uint16_t>(0x1000 + (device & 0xFF));
      Adapter& a = adapters_[h];
      // Only the first open picks the version text and starts the timer. The text set for this
      // device comes first, then the one set for device -1, then the default; further opens share
      // what is there.
      if (a.useCount++ == 0) {
        auto v = versions_.find(device);
        if (v == versions_.end()) v = versions_.find(-1);
        a.versionText = v != versions_.end() ? v->second : kDefaultVersion;
        a.timerBase = plat::Now();
      }
      if (handle != nullptr) *handle = h;
    }
    const std::int32_t result = call.Acknowledged(0);
    if (result != 0) {
      // Nothing stays open of an open the adapter did not answer.
      std::lock_guard<std::mutex> lock(m_);
      // Takes back just this call's use: an adapter that others hold open stays, one opened by
      // this call alone is erased. The handle has already been written to the caller.
      if (auto it = adapters_.find(h); it != adapters_.end() && --it->second.useCount == 0) {
        adapters_.erase(it);
      }
    }
    return result;
  }

  std::int32_t RestoreQbx(std::uint16_t handle) {
    Call call(*this, "RestoreQBX", Hex(handle));
    if (call.forced) return call.result;
    std::lock_guard<std::mutex> lock(m_);
    // Neither the dead flag nor an acknowledgement matters here, so an adapter whose link died can
    // still be closed. An unknown handle answers 33.
    auto it = adapters_.find(handle);
    if (it == adapters_.end()) return 33;
    if (--it->second.useCount == 0) adapters_.erase(it);
    return 0;
  }

  std::int32_t InitDataLink(std::uint16_t handle, drv::DataLinkRecord* record) {
    std::string args = Hex(handle);
    if (record != nullptr) {
      args += " " + std::to_string(record->linkType);
      for (std::size_t i = 0; i < std::size(record->parameters); ++i) {
        args += " " + Hex(record->parameters[i]).substr(4);
      }
    }
    Call call(*this, "InitDataLink", args);
    if (call.forced) return call.result;
    {
      std::lock_guard<std::mutex> lock(m_);
      Adapter* a = Find(handle);
      if (a == nullptr) return 33;
      if (a->dead) return 1;
      if (record == nullptr) return 5;
      a->dataLinks[record->linkType] = *record;
      a->dataLinkHistory.push_back(*record);
      // As the driver does below level 5: a data link starts with no mailboxes.
      for (auto it = a->loaded.begin(); it != a->loaded.end();) {
        if (it->first->linkType == record->linkType) {
          // The record leaves loaded but stays in records, so a client still holding the pointer
          // can read inUse as 0. Mailboxes of other link types are untouched.
          it->first->inUse = 0;
          it = a->loaded.erase(it);
        } else {
          ++it;
        }
      }
    }
    return call.Acknowledged(0);
  }

  std::int32_t CheckDataLink(std::uint16_t handle, char* text) {
    Call call(*this, "CheckDataLink", Hex(handle));
    if (call.forced) return call.result;
    bool unanswered = false;
    {
      std::lock_guard<std::mutex> lock(m_);
      Adapter* a = Find(handle);
      if (a == nullptr) return 33;
      if (a->dead) return 1;
      if (failCheck_ > 0) {
        // The count is used up only by checks that reach a live, open adapter. Such a check leaves
        // the caller's text unwritten and then runs into the response time-out.
        --failCheck_;
        unanswered = true;
      } else if (text != nullptr) {
        std::snprintf(text, 128, "%s", a->versionText.c_str());
      }
    }
    return call.Acknowledged(0, unanswered);
  }

  std::int32_t LoadQbxBuffer(std::uint16_t handle, std::uint8_t* source, std::uint16_t length,
                             std::uint16_t offset) {
    // Built from pointer and length, so the source needs no terminator. The offset goes into the
    // log only; each load replaces the whole stored text.
    const std::string text = source != nullptr
                                 ? std::string(reinterpret_cast<const char*>(source), length)
                                 : std::string();
    Call call(*this, "LoadQBXBuffer", Hex(handle) + " " + std::to_string(offset) + " " + text);
    if (call.forced) return call.result;
    {
      std::lock_guard<std::mutex> lock(m_);
      Adapter* a = Find(handle);
      if (a == nullptr) return 33;
      if (a->dead) return 1;
      a->bufferText = text;
    }
    return call.Acknowledged(0);
  }

  // Serves entries that change no adapter state: they are logged, the handle is checked, and the
  // answer is 0 at once or after an acknowledgement.
  std::int32_t Plain(const char* entry, std::uint16_t handle, bool acknowledged) {
    Call call(*this, entry, Hex(handle));
    if (call.forced) return call.result;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (Find(handle) == nullptr) return 33;
      if (Find(handle)->dead) return 1;
    }
    return acknowledged ? call.Acknowledged(0) : 0;
  }

  std::int32_t LoadMailBox(std::uint16_t handle, drv::MailBoxBlock* block) {
    std::string args = Hex(handle);
    if (block != nullptr) {
      args += " type=" + std::to_string(block->linkType) + (block->transmit ? " tx" : " rx") +
              " kind=" + std::to_string(block->kind) +
              " width=" + std::to_string(block->identifierWidth) +
              " offset=" + std::to_string(block->bufferOffset);
    }
    Call call(*this, "LoadMailBox", args);
    // Cleared before the first possible return, so a load that fails or is forced leaves no stale
    // pointer in the block.
    if (block != nullptr) block->record = nullptr;
    if (call.forced) return call.result;
    drv::MailBoxRecord* record = nullptr;
    bool completes = false;
    {
      std::lock_guard<std::mutex> lock(m_);
      Adapter* a = Find(handle);
      if (a == nullptr) return 33;
      if (a->dead) return 1;
      if (block == nullptr) return 5;
      // AnswerNoMailbox applies to transmit loads; receive loads neither fail by it nor use up the
      // count.
      if (block->transmit && noMailbox_ > 0) {
        --noMailbox_;
        return 10;
      }
      // Finds the lowest free number in the pool of this link type and direction. With 0, 1 and 3
      // taken the new mailbox gets 2; with all 16 taken the answer is 10. A number is reused after
      // an unload, a record is not.
      std::uint8_t number = 0;
      std::vector<bool> used(kMailboxesPerPool);
      for (auto& [r, b] : a->loaded) {
        if (r->linkType == block->linkType && (r->transmit != 0) == (block->transmit != 0)) {
          used[r->number] = true;
        }
      }
      while (number < kMailboxesPerPool && used[number]) ++number;
      if (number == kMailboxesPerPool) return 10;
      a->records.push_back(std::make_unique<drv::MailBoxRecord>());
      record = a->records.back().get();
      Fill(*record, *block, number);
      a->loaded[record] = *block;
      block->record = record;
      if (block->transmit && block->transmitOption != 0) {
        Transmission t;
        t.entry = "LoadMailBox";
        t.record = record;
        t.block = *block;
        // The bytes are copied at load time, so the log keeps them even if the caller reuses its
        // buffer. With transportFlag and omitData both set the transmission is logged without
        // data.
        if (block->buffer != nullptr && !(block->transportFlag && block->omitData)) {
          t.data.assign(block->buffer, block->buffer + block->length);
        }
        a->transmissions.push_back(std::move(t));
      }
      // A one-shot transmit goes out at once; a standing one waits for updates.
      completes = block->transmit && block->transmitOption != 0 && autoComplete_;
    }
    const std::int32_t result = call.Acknowledged(0);
    // Queued after the acknowledgement, when block->record is already set. The callbacks may still
    // run before this call has returned to its caller.
    if (result == 0 && completes) Complete(handle, record, true);
    // After a lost acknowledgement the caller gets no record, although the mailbox stays loaded
    // and keeps its number.
    if (result != 0 && block != nullptr) block->record = nullptr;
    return result;
  }

  std::int32_t UnloadMailBox(std::uint16_t handle, drv::MailBoxRecord* record) {
    Call call(*this, "UnloadMailBox",
              Hex(handle) + (record != nullptr ? " type=" + std::to_string(record->linkType) +
                                                     " number=" + std::to_string(record->number)
                                               : std::string(" null")));
    if (call.forced) return call.result;
    {
      std::lock_guard<std::mutex> lock(m_);
      Adapter* a = Find(handle);
      if (a == nullptr) return 33;
      if (a->dead) return 1;
      auto it = a->loaded.find(record);
      if (it == a->loaded.end()) return 9;
      record->inUse = 0;
      a->loaded.erase(it);
    }
    return call.Acknowledged(0);
  }

  // Logs a send through a mailbox that stays loaded. Bit 0x01 takes the data along and bit 0x40
  // asks for a completion: flags 0x41 do both, while 0x40 alone logs a transmission with empty
  // data.
  std::int32_t UpdateTransmit(const char* entry, std::uint16_t handle, drv::MailBoxRecord* record,
                              std::uint8_t flags, bool acknowledged) {
    Call call(*this, entry, Hex(handle) + " flags=" + Hex(flags).substr(4));
    if (call.forced) return call.result;
    bool completes = false;
    {
      std::lock_guard<std::mutex> lock(m_);
      Adapter* a = Find(handle);
      if (a == nullptr) return 33;
      if (a->dead) return 1;
      if (a->loaded.find(record) == a->loaded.end()) return 9;
      completes = (flags & 0x40) != 0 && autoComplete_;
      Transmission t;
      t.entry = entry;
      t.record = record;
      t.flags = flags;
      t.identifier = record->identifier;
      std::memcpy(t.j1708Id, record->j1708Bytes, sizeof t.j1708Id);
      if ((flags & 0x01) != 0 && record->buffer != nullptr) {
        // Uses the record's current length and buffer, not those of the load, with an upper bound
        // of 4200 bytes.
        t.data.assign(record->buffer, record->buffer + std::min<std::size_t>(record->length, 4200));
      }
      a->transmissions.push_back(std::move(t));
    }
    const std::int32_t result = acknowledged ? call.Acknowledged(0) : 0;
    if (result == 0 && completes) Complete(handle, record, false);
    return result;
  }

  std::int32_t ConfigureTransportProtocol(std::uint16_t handle, drv::TransportProtocolRecord* r) {
    std::string args = Hex(handle);
    if (r != nullptr) {
      args += " " + std::to_string(r->linkType);
      // A packed record: each value is read by index, never bound by reference.
      for (std::size_t i = 0; i < sizeof r->values / sizeof r->values[0]; ++i) {
        args += " " + std::to_string(static_cast<unsigned>(r->values[i]));
      }
      args += " " + std::to_string(r->byteA) + " " + std::to_string(r->byteB);
    }
    // The settings go no further than the call log, which is where a test can check them.
    Call call(*this, "ConfigureTransportProtocol", args);
    if (call.forced) return call.result;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (Find(handle) == nullptr) return 33;
      if (Find(handle)->dead) return 1;
    }
    return call.Acknowledged(0);
  }

  std::int32_t RequestTimerValue(std::uint16_t handle, std::uint32_t* value) {
    Call call(*this, "RequestTimerValue", Hex(handle));
    if (call.forced) return call.result;
    {
      std::lock_guard<std::mutex> lock(m_);
      Adapter* a = Find(handle);
      if (a == nullptr) return 33;
      if (a->dead) return 1;
      // Time since the timer base: a base of 1000 read at 1250 gives 250. It is written before the
      // acknowledgement, so the value is set even when the call then returns 1.
      if (value != nullptr) *value = static_cast<std::uint32_t>(plat::Now() - a->timerBase);
    }
    return call.Acknowledged(0);
  }

  std::int32_t ResetQbx(std::uint16_t handle, std::uint8_t* mode) {
    // A null mode is logged as -1. Mode 4 alone waits for an acknowledgement; no mode changes the
    // adapter's mailboxes, data links or timer.
    const int m = mode != nullptr ? *mode : -1;
    Call call(*this, "ResetQBX", Hex(handle) + " mode=" + std::to_string(m));
    if (call.forced) return call.result;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (Find(handle) == nullptr) return 33;
      if (Find(handle)->dead) return 1;
    }
    return m == 4 ? call.Acknowledged(0) : 0;
  }

  std::int32_t SetName(const char* entry, const char* name) {
    Call call(*this, entry, name != nullptr ? name : "null");
    if (call.forced) return call.result;
    // The INI file name is kept for the log line of the next open; the other setters leave just
    // their own log entry. A null name is logged as "null" and keeps the earlier file.
    if (std::strcmp(entry, "SetINIFile") == 0 && name != nullptr) {
      std::lock_guard<std::mutex> lock(m_);
      iniFile_ = name;
    }
    return 0;
  }

 private:
  // One call: logged, possibly forced; Acknowledged waits for the callback
  // thread to decode its acknowledgement.
  struct Call {
    Call(Fake& fake, const char* entry, const std::string& args) : f(fake) {
      std::lock_guard<std::mutex> lock(f.m_);
      f.calls_.push_back(std::string(entry) + (args.empty() ? "" : " " + args));
      auto it = f.forced_.find(entry);
      if (it != f.forced_.end() && it->second.second != 0) {
        forced = true;
        result = it->second.first;
        if (it->second.second > 0) --it->second.second;
      }
      // Copied while m_ is held, so that Acknowledged can run without that mutex.
      timeout = f.responseTimeout_;
      delay = f.ackDelay_;
      // Each logged call uses up one drop, including forced calls and entries that wait for no
      // acknowledgement, such as SetINIFile. Set the count directly before the call that should go
      // unanswered.
      if (f.dropAcks_ > 0) {
        --f.dropAcks_;
        lost = true;
      }
      lost = lost || f.silent_;
    }
    // Returns the given answer once the worker has marked the acknowledgement, or 1 when the wait
    // runs out. State changed before this point is not undone. Callers must have released m_,
    // since the worker may need it for callbacks queued ahead.
    std::int32_t Acknowledged(std::int32_t answer, bool unanswered = false) {
      auto ack = std::make_shared<Ack>();
      f.Enqueue(Item{ack, lost || unanswered, delay, nullptr});
      // An answer on its way is waited for at least kAnswerWait, so that a busy
      // machine's late scheduling of the decoding thread never passes for a lost
      // answer; a lost one keeps the test's response time.
      const plat::Millis wait = lost || unanswered ? timeout : std::max(timeout, kAnswerWait);
      std::unique_lock<std::mutex> lock(f.ackMutex_);
      const bool done = plat::CurrentClock().WaitUntil(f.acked_, lock, plat::DeadlineAfter(wait),
                                                       [&] { return ack->done; });
      return done ? answer : 1;
    }
    Fake& f;
    bool forced = false;
    std::int32_t result = 0;
    bool lost = false;
    plat::Millis timeout = 0;
    plat::Millis delay = 0;
  };

  template <typename T, typename V>
  void Set(T& field, V value) {
    std::lock_guard<std::mutex> lock(m_);
    field = value;
  }

  // Expects m_ to be held; the constructor may call it without, as no other thread knows the
  // object yet. Held completions are discarded without running, and the worker thread and its
  // queue carry on.
  void ResetLocked() {
    responseTimeout_ = 500;
    ackDelay_ = 0;
    dropAcks_ = 0;
    failCheck_ = 0;
    noMailbox_ = 0;
    silent_ = false;
    autoComplete_ = true;
    holdCompletions_ = false;
    held_.clear();
    versions_.clear();
    forced_.clear();
    deviceHandles_.clear();
    adapters_.clear();
    calls_.clear();
    iniFile_.clear();
  }

  // Takes m_ itself, so it must be called without that mutex held.
  std::string IniFileUnlocked() {
    std::lock_guard<std::mutex> lock(m_);
    return iniFile_;
  }

  // The pointer is good only while m_ stays held, because another thread may restore the handle
  // and erase the adapter afterwards.
  Adapter* Find(std::uint16_t handle) {
    auto it = adapters_.find(handle);
    return it == adapters_.end() ? nullptr : &it->second;
  }

  static void Fill(drv::MailBoxRecord& r, const drv::MailBoxBlock& b, std::uint8_t number) {
    r = drv::MailBoxRecord{};
    r.linkType = b.linkType;
    r.inUse = 1;
    r.identifierWidth = b.identifierWidth;
    r.number = number;
    // This capacity later bounds what Receive copies into the caller's buffer. The buffer is kept
    // as a pointer, so it must outlive the mailbox's use.
    r.bufferCapacity = b.length;
    r.identifier = b.identifier;
    r.extraByte = b.extraByte;
    r.mask = b.mask;
    r.receiveOption = b.receiveOption;
    r.transmit = b.transmit != 0 ? 1 : 0;
    r.kind = b.kind;
    r.transmitOption2 = b.transmitOption2;
    r.dataCallback = b.dataCallback;
    r.completionCallback = b.completionCallback;
    r.timingA = b.timingA;
    r.timingB = b.timingB;
    r.timingC = b.timingC;
    r.length = b.length;
    if (b.transmit && b.buffer != nullptr) {
      std::memcpy(r.data, b.buffer, std::min<std::size_t>(b.length, sizeof r.data));
    }
    r.copyToBuffer = b.copyToBuffer;
    r.omitTimestamp = b.omitTimestamp;
    r.omitIdentifier = b.omitIdentifier;
    r.omitLength = b.omitLength;
    r.omitData = b.omitData;
    std::memcpy(r.j1708Bytes, b.j1708Bytes, sizeof r.j1708Bytes);
    r.transportFlag = b.transportFlag;
    r.bufferOffset = b.bufferOffset;
    r.buffer = b.buffer;
    r.userValue = b.userValue;
  }

  // A transmission's report on the callback thread: transmit complete, and
  // for a one-shot mailbox its release.
  void Complete(std::uint16_t handle, drv::MailBoxRecord* record, bool oneShot) {
    std::function<void()> work = [this, handle, record, oneShot] {
      drv::MailBoxCallback done = nullptr;
      drv::MailBoxCallback released = nullptr;
      {
        std::lock_guard<std::mutex> lock(m_);
        Adapter* a = Find(handle);
        // Checked when the work runs, since the mailbox may have been unloaded or the adapter
        // closed in the meantime; the report is then dropped.
        if (a == nullptr || a->loaded.find(record) == a->loaded.end()) return;
        record->transmitTimestamp = static_cast<std::uint32_t>(plat::Now() - a->timerBase);
        done = record->dataCallback;
        if (oneShot) {
          // Released before the callbacks run, so the mailbox number is free by then. The record
          // itself stays alive in records, and both callbacks can still read it.
          record->inUse = 0;
          a->loaded.erase(record);
          released = record->completionCallback;
        }
      }
      // Called without m_, because a callback may use entries that lock it.
      if (done != nullptr) done(record);
      if (released != nullptr) released(record);
    };
    {
      std::lock_guard<std::mutex> lock(m_);
      // Holding is decided when the completion is created: one already queued runs even if
      // HoldCompletions is switched on afterwards.
      if (holdCompletions_) {
        held_.push_back(std::move(work));
        return;
      }
    }
    Post(std::move(work));
  }

  void Enqueue(Item item) {
    std::lock_guard<std::mutex> lock(qm_);
    // The worker starts with the first item; qm_ keeps two callers from starting it twice.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    queue_.push_back(std::move(item));
    wake_.notify_one();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(qm_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Item item = std::move(queue_.front());
      queue_.pop_front();
      // Set before the queue mutex is released, so AwaitIdle cannot see an empty queue between
      // taking an item and running it. The mutex is free during the work, which lets callbacks
      // queue more.
      busy_ = true;
      lock.unlock();
      if (item.ack) {
        // A lost acknowledgement takes its delay too, and everything queued behind it waits as
        // long.
        if (item.delay > 0) plat::Delay(item.delay);
        if (!item.lost) {
          std::lock_guard<std::mutex> ackLock(ackMutex_);
          item.ack->done = true;
          acked_.notify_all();
        }
      } else if (item.work) {
        item.work();
      }
      lock.lock();
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  // Guards the settings, the adapters and the call log. ackMutex_ guards the done flags, and qm_
  // the queue, busy_ and the thread's start. No two of the three are held at once, so they need no
  // locking order; keep it that way.
  std::mutex m_;
  plat::Millis responseTimeout_ = 500;
  plat::Millis ackDelay_ = 0;
  int dropAcks_ = 0;
  int failCheck_ = 0;
  int noMailbox_ = 0;
  bool silent_ = false;
  bool autoComplete_ = true;
  bool holdCompletions_ = false;
  std::deque<std::function<void()>> held_;
  std::map<int, std::string> versions_;
  std::map<std::string, std::pair<std::int32_t, int>> forced_;
  std::map<int, std::uint16_t> deviceHandles_;
  std::map<std::uint16_t, Adapter> adapters_;
  std::vector<std::string> calls_;
  std::string iniFile_;

  std::mutex ackMutex_;
  std::condition_variable acked_;

  std::mutex qm_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Item> queue_;
  bool busy_ = false;
  std::thread thread_;
};

// Never destroyed: its thread runs until the process ends.
Fake& TheFake() {
  // Run has no way out, and destroying a joinable std::thread would end the process through
  // std::terminate.
  static Fake& fake = *new Fake;
  return fake;
}

}  // namespace
}  // namespace qbx::rp1210::fake

using qbx::rp1210::fake::TheFake;
namespace drv = qbx::driver;

// The object belongs to the library, and the caller must not delete it.
FAKE_EXPORT qbx::rp1210::fake::FakeSelector* FakeSelectorControl() {
  return &TheFake();
}

FAKE_EXPORT std::int32_t InitQBX(std::uint16_t* handle, std::int16_t device) {
  return TheFake().InitQbx(handle, device);
}
FAKE_EXPORT std::int32_t RestoreQBX(std::uint16_t handle) {
  return TheFake().RestoreQbx(handle);
}
FAKE_EXPORT std::int32_t InitDataLink(std::uint16_t handle, drv::DataLinkRecord* record) {
  return TheFake().InitDataLink(handle, record);
}
FAKE_EXPORT std::int32_t CheckDataLink(std::uint16_t handle, char* text) {
  return TheFake().CheckDataLink(handle, text);
}
FAKE_EXPORT std::int32_t LoadQBXBuffer(std::uint16_t handle, std::uint8_t* source,
                                       std::uint16_t length, std::uint16_t offset) {
  return TheFake().LoadQbxBuffer(handle, source, length, offset);
}
FAKE_EXPORT std::int32_t ReadQBXBuffer(std::uint16_t handle, std::uint8_t*, std::uint16_t,
                                       std::uint16_t) {
  // The caller's buffer is left as it was, even when the answer is 0.
  return TheFake().Plain("ReadQBXBuffer", handle, true);
}
FAKE_EXPORT std::int32_t LoadMailBox(std::uint16_t handle, drv::MailBoxBlock* block) {
  return TheFake().LoadMailBox(handle, block);
}
FAKE_EXPORT std::int32_t UnloadMailBox(std::uint16_t handle, drv::MailBoxRecord* record) {
  return TheFake().UnloadMailBox(handle, record);
}
FAKE_EXPORT std::int32_t TransmitMailBoxAsync(std::uint16_t handle, drv::MailBoxRecord*) {
  // The record is ignored and no transmission is logged; the call shows up in Calls and Count
  // only.
  return TheFake().Plain("TransmitMailBoxAsync", handle, false);
}
FAKE_EXPORT std::int32_t TransmitMailBox(std::uint16_t handle, drv::MailBoxRecord*) {
  return TheFake().Plain("TransmitMailBox", handle, true);
}
FAKE_EXPORT std::int32_t UpdateTransmitMailBox(std::uint16_t handle, drv::MailBoxRecord* record,
                                               std::uint8_t flags) {
  return TheFake().UpdateTransmit("UpdateTransmitMailBox", handle, record, flags, true);
}
FAKE_EXPORT std::int32_t UpdateTransmitMailBoxAsync(std::uint16_t handle,
                                                    drv::MailBoxRecord* record,
                                                    std::uint8_t flags) {
  return TheFake().UpdateTransmit("UpdateTransmitMailBoxAsync", handle, record, flags, false);
}
FAKE_EXPORT std::int32_t ConfigureTransportProtocol(std::uint16_t handle,
                                                    drv::TransportProtocolRecord* record) {
  return TheFake().ConfigureTransportProtocol(handle, record);
}
FAKE_EXPORT std::int32_t RequestTimerValue(std::uint16_t handle, std::uint32_t* value) {
  return TheFake().RequestTimerValue(handle, value);
}
FAKE_EXPORT std::int32_t ResetQBX(std::uint16_t handle, std::uint8_t* mode) {
  return TheFake().ResetQbx(handle, mode);
}

// #Name turns the exported name into the string that is logged and compared, so
// FAKE_SETTER(SetINIFile) passes "SetINIFile", which SetName tests for.
#define FAKE_SETTER(Name)                           \
  FAKE_EXPORT std::int32_t Name(const char* name) { \
    return TheFake().SetName(#Name, name);          \
  }
FAKE_SETTER(SetSerialDLL)
FAKE_SETTER(SetSerialHDLL)
FAKE_SETTER(SetIsaDLL)
FAKE_SETTER(SetTcp_IpDLL)
FAKE_SETTER(SetUsb2KDLL)
FAKE_SETTER(SetUsb98DLL)
FAKE_SETTER(SetWirelessDLL)
FAKE_SETTER(SetINIFile)
