// Playback without an adapter at factor 0: a generated recording of about
// 200,000 messages of the demo truck's kinds (DM1 by BAM among them) read and
// decoded once by the two playback threads. An hour of a busy truck is 2-3
// million messages; at 50,000 messages/s it plays in about a minute.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qbx/diagnostics/app/program_context.h"
#include "qbx/diagnostics/playback/playback_engine.h"
#include "qbx/rp1210client/message_text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the message as it is read from an adapter: the timestamp goes in high byte first, the PGN
// low byte first. PGN 61444 is 0xF004, so its three bytes are 04 F0 00. The destination is fixed
// at 255, the global address.
Bytes J1939(std::uint32_t ts, std::uint32_t pgn, std::uint8_t how, std::uint8_t source,
            const Bytes& data) {
  Bytes m = {static_cast<std::uint8_t>(ts >> 24),
             static_cast<std::uint8_t>(ts >> 16),
             static_cast<std::uint8_t>(ts >> 8),
             static_cast<std::uint8_t>(ts),
             static_cast<std::uint8_t>(pgn),
             static_cast<std::uint8_t>(pgn >> 8),
             static_cast<std::uint8_t>(pgn >> 16),
             how,
             source,
             255};
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

Bytes J1708(std::uint32_t ts, const Bytes& midPidData) {
  Bytes m = {static_cast<std::uint8_t>(ts >> 24), static_cast<std::uint8_t>(ts >> 16),
             static_cast<std::uint8_t>(ts >> 8), static_cast<std::uint8_t>(ts)};
  m.insert(m.end(), midPidData.begin(), midPidData.end());
  return m;
}

// Owns the temporary file, and its destructor deletes it. Copying is barred because two owners
// would both delete the same path.
struct Recording {
  Recording() = default;
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  Recording(Recording&& other) noexcept : path(std::move(other.path)), messages(other.messages) {
    // A moved-from string may keep its text, so it is emptied here; otherwise the temporary's
    // destructor would delete the file the new owner still needs.
    other.path.clear();
  }
  ~Recording() {
    if (!path.empty()) std::remove(path.c_str());
  }
  std::string path;
  std::int64_t messages = 0;
};

// The file is written on the first call and shared by later ones, so repeated runs of the
// benchmark don't generate it again. The static object deletes it at program exit.
const Recording& GeneratedRecording() {
  static const Recording recording = [] {
    Recording r;
    char name[] = "/tmp/qbxplaybench.XXXXXX";
    // mkstemp creates the file and fills in the X's of the name; the descriptor is closed because
    // the stream below opens the file by its path.
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    r.path = name;
    std::ofstream out(r.path, std::ios::binary);
    std::string text;
    const qbx::rp1210client::ReportSink sink{nullptr, nullptr, &text, 1 << 16};
    // The count is tested between batches, so the total can pass the limit. Ten rounds give 9 * 6
    // + 9 = 63 messages; 3,174 such tens make 199,962, and six more rounds end at 200,001.
    for (std::uint32_t i = 0; r.messages < 200'000; ++i) {
      const std::uint32_t ts = i * 10;
      std::vector<std::pair<Bytes, bool>> batch = {
          {J1939(ts, 61444, 3, 0, {0xF0, 0x7D, 0x7D, 0x40, 0x1F, 0, 0xF0, 0x7D}), true},     // EEC1
          {J1939(ts, 65265, 6, 0, {0xFF, 0x00, 0x19, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), true},  // CCVS
          {J1939(ts, 61443, 3, 0, {0xFF, 0x40, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), true},  // EEC2
          {J1939(ts, 61445, 6, 3, {0x7D, 0x00, 0x00, 0x7E, 0xFF, 0xFF, 0xFF, 0xFF}), true},  // ETC2
          {J1708(ts, {128, 84, 0x64, 190, 0x40, 0x1F}), false},
          {J1708(ts, {128, 110, 0xB4}), false},
      };
      if (i % 10 == 0) {
        batch.push_back({J1939(ts, 65262, 6, 0, {0x6E, 0xFF, 0x00, 0x50, 0xFF, 0xFF, 0xFF, 0xFF}),
                         true});                    // ET1
        batch.push_back({J1939(ts, 65226, 0x86, 0,  // DM1 by BAM
                               {0x40, 0xFF, 0x6E, 0x00, 0x03, 0x01, 0xBE, 0x00, 0x04, 0x01, 0x64,
                                0x00, 0x0B, 0x02}),
                         true});
        batch.push_back({J1708(ts, {136, 84, 0x64}), false});
      }
      for (const auto& [m, isJ1939] : batch) {
        // The sink points at this one string, so it is emptied to keep the previous message out of
        // what is written next.
        text.clear();
        if (isJ1939) {
          qbx::rp1210client::FormatRxJ1939(1, sink, m, false);
        } else {
          qbx::rp1210client::FormatRxJ1708(2, sink, m, true, false);
        }
        out << text;
        ++r.messages;
      }
    }
    // The stream closes as the lambda returns, so the buffered tail is on disk before a playback
    // thread opens the file.
    return r;
  }();
  return recording;
}

void BM_DiagnosticsPlayback(benchmark::State& state) {
  const Recording& recording = GeneratedRecording();
  std::FILE* devNull = std::fopen("/dev/null", "w");
  std::int64_t messages = 0;
  for (auto _ : state) {
    // Each iteration starts from a fresh context, so no decoded state carries over; building and
    // destroying it is part of the time measured.
    auto ctx = std::make_unique<qbx::diagnostics::DiagnosticsContext>();
    ctx->out = devNull;
    qbx::diagnostics::PlaybackJob job;
    job.path = recording.path;
    job.values.factor = 0.0;
    job.passes = 1;
    std::thread j1708([&] { qbx::diagnostics::J1708PlaybackThread(*ctx, job); });
    std::thread j1939([&] { qbx::diagnostics::J1939PlaybackThread(*ctx, job); });
    // Both threads hold references to the context and the job, so both must end before these go
    // out of scope.
    j1708.join();
    j1939.join();
    // Both threads are given the same recording, so its messages count once per iteration, not
    // once per thread.
    messages += recording.messages;
  }
  state.SetItemsProcessed(messages);
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
  std::fclose(devNull);
}

// The work runs on the two playback threads while this one waits in join, so the rate has to come
// from real time, not from this thread's CPU time.
BENCHMARK(BM_DiagnosticsPlayback)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
