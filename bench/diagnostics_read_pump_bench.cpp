// The diagnostics program's read pump: render, print to /dev/null, record
// (off) and decode, against a fake RP1210 library that always has a message.
// A saturated 500 kbit/s J1939 bus carries about 3,800 frames/s.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "fake_rp1210.h"
#include "qbx/diagnostics/app/program_context.h"
#include "qbx/diagnostics/app/workers.h"

namespace {

using qbx::diagnostics::DiagnosticsContext;
using qbx::diagnostics::ReadPump;
using qbx::diagnostics::testing::FakeRp1210;

void BM_DiagnosticsReadPump(benchmark::State& state, bool j1708Too) {
  FakeRp1210::Get().Reset();
  // EEC1 from the engine: engine speed among the Truck Data cells.
  FakeRp1210::Get().SetEndless(
      1, qbx::diagnostics::testing::J1939ReadMessage(1, 61444, 0, 255,
                                                     {0xF0, 0x7D, 0x7D, 0x40, 0x1F, 0, 0xF0, 0x7D}));
  FakeRp1210::Get().SetEndless(
      2, qbx::diagnostics::testing::J1708ReadMessage(1, {128, 190, 0x40, 0x1F, 84, 100}));
  auto ctx = std::make_unique<DiagnosticsContext>();
  ctx->client.UseFunctionTable(FakeRp1210::Table());
  std::FILE* devNull = std::fopen("/dev/null", "w");
  ctx->out = devNull;
  ctx->j1939Client = 1;
  ctx->j1708Client = j1708Too ? 2 : qbx::diagnostics::kNoClient;
  ReadPump pump(*ctx);
  std::int64_t messages = 0;
  for (auto _ : state) messages += pump.PumpOnce();
  state.SetItemsProcessed(messages);
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages),
                                                    benchmark::Counter::kIsRate);
  ctx.reset();
  std::fclose(devNull);
  FakeRp1210::Get().Reset();
}

BENCHMARK_CAPTURE(BM_DiagnosticsReadPump, j1939, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_DiagnosticsReadPump, j1939_and_j1708, true)->UseRealTime();

}  // namespace
