// Arbitrary adapter frames into the receive decoder of a live link: every
// mailbox table holds loaded records (some with their fields omitted, some with a
// query in progress, copying into callers' buffers of exactly their load length),
// and every callback is set and reads what it is given.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "qbx/driver/decoder.h"
#include "qbx/driver/link_state.h"

namespace {

using namespace qbx::driver;

volatile std::uint32_t gSink;

void Touch(const std::uint8_t* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += p[i];
  gSink = sum;
}

void OnStandard(MailBoxRecord* r) {
  if (r->length > kStandardDataSize) std::abort();
  Touch(r->data, r->length);
}
void OnExt(MailBoxRecordExt* r) {
  if (r->length > kExtDataSize) std::abort();
  Touch(r->data, r->length);
}
void OnLinkEvent(MailBoxRecord* r, std::uint8_t* data) {
  Touch(data, 1);
  if (r) OnStandard(r);
}
void OnLinkEventExt(MailBoxRecordExt* r, std::uint8_t* data) {
  Touch(data, 1);
  if (r) OnExt(r);
}
void OnTimer(std::uint32_t value) {
  gSink = value;
}
void OnKey(std::uint16_t key, void*) {
  gSink = key;
}
void OnKeys(FInitKeyRecord* k) {
  Touch(k->keys, k->count);
}
void OnChannel(MailBoxRecordExt* block) {
  gSink = block->receivedTimestamp;
}

struct Live {
  std::shared_ptr<LinkState> state = NewLinkState();
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers;

  template <typename Record>
  void Load(Record& r, std::uint8_t type, std::uint8_t number, bool transmit, int variant,
            std::uint16_t capacity) {
    r.linkType = type;
    r.inUse = 1;
    r.number = number;
    r.transmit = transmit;
    // Every combination of omitted fields across the sixteen numbers.
    r.identifierWidth = (variant % 3 == 0) ? 11 : 29;
    r.omitTimestamp = variant & 1;
    r.omitIdentifier = (variant >> 1) & 1;
    r.omitLength = (variant >> 2) & 1;
    r.omitData = (variant >> 3) & 1;
    r.queryInProgress = type == 14 || type == 16;
    r.answerMask = static_cast<std::uint8_t>(variant * 37);
    if constexpr (std::is_same_v<Record, MailBoxRecord>) {
      r.dataCallback = OnStandard;
      r.completionCallback = OnStandard;
    } else {
      r.dataCallback = OnExt;
      r.completionCallback = OnExt;
    }
    if (!transmit && number % 3 != 2) {
      // Exactly the load length: a copy beyond it is an overflow.
      buffers.push_back(std::make_unique<std::uint8_t[]>(capacity == 0 ? 1 : capacity));
      r.copyToBuffer = 1;
      r.buffer = buffers.back().get();
    }
  }

  Live() {
    if (!state || CreateLinkObjects(*state) != kSuccess) std::abort();
    const std::uint8_t standard[] = {1, 2, 3, 7, 11, 14, 15};
    const std::uint8_t ext[] = {8, 9, 12, 16, 17};
    for (std::uint8_t n = 0; n < kMailBoxesPerTable; ++n) {
      const std::uint16_t capacity = static_cast<std::uint16_t>((n * 131) % 1900);
      for (std::uint8_t type : standard) {
        Load((*StandardTable(*state, type, false))[n], type, n, false, n, capacity);
        (*StandardTable(*state, type, false))[n].bufferCapacity = capacity;
        Load((*StandardTable(*state, type, true))[n], type, n, true, n, 0);
      }
      for (std::uint8_t type : ext) {
        Load((*ExtTable(*state, type, false))[n], type, n, false, n, capacity);
        (*ExtReceiveCapacity(*state, type))[n] = capacity;
        Load((*ExtTable(*state, type, true))[n], type, n, true, n, 0);
      }
    }
    state->timerCallback = OnTimer;
    state->linkEventCallback = OnLinkEvent;
    state->extLinkEventCallback = OnLinkEventExt;
    for (auto& c : state->canTransmitCallback) c = OnStandard;
    for (auto& c : state->extCanTransmitCallback) c = OnExt;
    state->j1708TransmitCallback = OnStandard;
    state->j1850TransmitCallback = OnStandard;
    state->ext1213TransmitCallback = OnExt;
    state->channelEventCallback = OnChannel;
    state->finitKeyCallback = OnKeys;
    state->displayKeyCallback[0] = OnKey;
    state->displayKeyCallback[1] = OnKey;
  }

  // Releases (0x21) free records; load them again so the next input finds them.
  void Rearm() {
    for (auto& table : state->canTransmit) {
      for (auto& r : table) r.inUse = 1;
    }
    for (auto* table : {&state->j1708Transmit, &state->j1850Transmit}) {
      for (auto& r : *table) r.inUse = 1;
    }
    for (auto& table : state->extCanTransmit) {
      for (auto& r : table) r.inUse = 1;
    }
    for (auto& r : state->ext1213Transmit) r.inUse = 1;
    state->loadingMailBoxNumber = kNoMailBoxNumber;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Live live;
  if (size < 1) return 0;
  // First byte: whether the transport's frames carry their checksum (serial).
  live.state->framesCarryChecksum = (data[0] & 1) != 0;
  FrameRecord frame{};
  const std::size_t n = size - 1 < kFrameAreaSize ? size - 1 : kFrameAreaSize;
  std::memcpy(frame.frame, data + 1, n);
  frame.count = static_cast<std::uint16_t>(n);
  DecodeMessage(*live.state, frame);
  live.Rearm();
  return 0;
}
