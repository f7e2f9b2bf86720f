// Any text as a recording file. What must hold: no crash or read past the
// text; the whole-text and the line-by-line readers agree; every message read
// has its fixed head; and rendering a message read and reading that again
// gives the same message, kind and channel with nothing skipped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "qbx/rp1210client/message_text.h"
#include "qbx/rp1210client/recording.h"

using namespace qbx::rp1210client;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool SameSkips(const std::vector<SkippedRecord>& a, const std::vector<SkippedRecord>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].line != b[i].line || a[i].reason != b[i].reason) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Recording recording = ParseRecording(text);

  std::istringstream in{std::string(text)};
  RecordingReader reader(in);
  std::size_t count = 0;
  while (auto message = reader.Next()) {
    Check(count < recording.messages.size());
    const RecordedMessage& whole = recording.messages[count++];
    Check(message->line == whole.line && message->message == whole.message);
  }
  Check(count == recording.messages.size());
  Check(SameSkips(reader.Skipped(), recording.skipped));
  Check(reader.Tally().byReason == recording.tally.byReason);
  Check(recording.skipped.size() <= kMaxKeptSkips &&
        recording.skipped.size() == std::min(kMaxKeptSkips, recording.tally.BrokenRecords()));

  for (const RecordedMessage& m : recording.messages) {
    const bool j1939 = m.kind == RecordKind::kJ1939;
    Check(m.message.size() >= (j1939 ? 10u : 6u));
    std::string rendered;
    const ReportSink sink{nullptr, nullptr, &rendered, 1u << 16};
    Check(j1939 ? FormatRxJ1939(m.channel, sink, m.message, false)
                : FormatRxJ1708(m.channel, sink, m.message, true, false));
    const Recording again = ParseRecording(rendered);
    Check(again.tally.byReason == SkipTally{}.byReason && again.messages.size() == 1);
    const RecordedMessage& back = again.messages.front();
    Check(back.kind == m.kind && back.channel == m.channel && back.message == m.message);
  }
  return 0;
}
