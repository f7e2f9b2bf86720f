// Decode rate of the diagnostics decoders: a mixed stream of J1939 and J1708
// messages as a busy truck sends them (periodic groups from 20 controllers, DM1
// by BAM, component texts, J1587 parameters and codes) into one store. An hour
// of such traffic is 2-3 million messages; playback at full speed should get
// through it in about a minute.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qbx/diagnostics/app/program_context.h"
#include "qbx/diagnostics/decoder_context.h"
#include "qbx/diagnostics/j1587_decoder.h"
#include "qbx/diagnostics/j1939_decoder.h"

namespace {

using namespace qbx::diagnostics;
using Bytes = std::vector<std::uint8_t>;

Bytes J1939(std::uint32_t pgn, std::uint8_t source, Bytes data) {
  Bytes m = {0,
             0,
             0x10,
             0,
             static_cast<std::uint8_t>(pgn),
             static_cast<std::uint8_t>(pgn >> 8),
             static_cast<std::uint8_t>(pgn >> 16),
             6,
             source,
             0xFF};
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

Bytes J1708(std::uint8_t mid, Bytes parameters) {
  Bytes m = {0, 0, 0x20, 0, mid};
  m.insert(m.end(), parameters.begin(), parameters.end());
  return m;
}

struct Message {
  bool j1708;
  Bytes bytes;
};

std::vector<Message> MixedStream() {
  std::vector<Message> stream;
  const std::uint32_t periodic[] = {61444, 61443, 65265, 65262, 65263, 65266, 65269,
                                    65271, 65272, 65276, 65248, 65257, 65253, 65217};
  for (int round = 0; round < 50; ++round) {
    for (std::uint8_t sa = 0; sa < 20; ++sa) {
      for (const auto pgn : periodic) {
        stream.push_back({false, J1939(pgn, sa,
                                       {static_cast<std::uint8_t>(round), 0x7D, 0x50, 0x80, 0x3E,
                                        0x20, 0x31, 0x44})});
      }
      if (round % 10 == 0) {
        // A DM1 of five codes, reassembled from a BAM.
        Bytes dm1 = {0x44, 0x00};
        for (int c = 0; c < 5; ++c) {
          dm1.insert(dm1.end(), {static_cast<std::uint8_t>(100 + c + sa), 0x00, 0x03,
                                 static_cast<std::uint8_t>(round)});
        }
        stream.push_back({false, J1939(65226, sa, dm1)});
        Bytes text(60, 'T');
        text[20] = '*';
        text[40] = '*';
        stream.push_back({false, J1939(65259, sa, text)});
        stream.push_back({false, J1939(65242, sa, Bytes(100, 'S'))});
      }
    }
    for (std::uint8_t mid : {128, 130, 136, 140}) {
      stream.push_back({true, J1708(mid, {84, 0x64, 190, 0x20, 0x4E, 110, 0xC8, 100, 0x78})});
      stream.push_back({true, J1708(mid, {245, 4, 0x10, 0x27, 0, 0, 177, 0x00, 0x02})});
      if (round % 10 == 0) {
        stream.push_back({true, J1708(mid, {194, 4, 0x05, 0x23, 0x06, 0x33})});
        stream.push_back({true, J1708(mid, {243, 8, 1, 'M', 'K', '*', 'M', 'D', '*', 'S'})});
      }
    }
  }
  return stream;
}

void BM_DiagnosticsDecodeMixedStream(benchmark::State& state) {
  const auto stream = MixedStream();
  CVehicleDataStore store;
  TruckDataTable truck;
  DiagState diag;
  StatusLineQueue status(1000);
  StopFlag stop;
  TripResetAckQueue acks;
  J1939LampState lamps;
  PlatformDecoderClock clock;  // the program's clock, as it decodes
  DecoderContext cx{store, truck, diag, status, stop, acks, lamps, clock};
  std::int64_t messages = 0;
  for (auto _ : state) {
    for (const auto& m : stream) {
      if (m.j1708) {
        SplitJ1708Message(cx, m.bytes);
      } else {
        DecodeJ1939Message(cx, m.bytes);
      }
    }
    messages += static_cast<std::int64_t>(stream.size());
    (void)status.Drain();
  }
  state.SetItemsProcessed(messages);
  state.counters["messages_per_second"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DiagnosticsDecodeMixedStream)->Unit(benchmark::kMillisecond);

}  // namespace
