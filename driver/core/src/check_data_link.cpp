/*
 * Asks the adapter for its version text and hands the caller a copy in which the driver's own
 * version replaces the second field. The number after ",BUF" in the same text becomes the link's
 * stored buffer size. A query clears the shared answer area and its event, sends the command,
 * waits for the acknowledgement and then for the answer. It copies the answer out under the answer
 * lock, so the rewriting works on a private copy.
 */
#include <climits>
#include <cstring>
#include <mutex>

#include "qbx/driver/adapter_frame.h"
#include "qbx/driver/link.h"
#include "qbx/driver/link_table.h"
#include "qbx/driver/transaction.h"

namespace qbx::driver {

namespace {

// Only the first 120 characters of the adapter's text reach the caller.
constexpr std::size_t kCopiedPositions = 120;

// Bounded writer: characters that do not fit are dropped, and one place stays free so that Finish
// can write the NUL.
class TextOut {
 public:
  explicit TextOut(char (&out)[kAdapterVersionTextSize]) : out_(out) {}
  void Put(char c) {
    if (len_ + 1 < kAdapterVersionTextSize) out_[len_++] = c;
  }
  void Put(const char* s) {
    while (*s) Put(*s++);
  }
  void Finish() { out_[len_] = '\0'; }

 private:
  char (&out_)[kAdapterVersionTextSize];
  std::size_t len_ = 0;
};

}  // namespace

// "A,B,C,BUF2048" becomes "A,", the driver's field and ",C,BUF2048", with a size of 2048. The
// result only says whether ",BUF" was found; out is filled and terminated either way.
bool RewriteVersionText(const char* received, char (&out)[kAdapterVersionTextSize],
                        std::int32_t* bufferSize) {
  TextOut text(out);
  std::size_t i = 0;
  // The adapter's first field.
  while (i < kCopiedPositions && received[i] != '\0' && received[i] != ',') text.Put(received[i++]);
  // The driver's version in place of the second field (the comma may be the
  // character right after the copied positions).
  if (received[i] == ',') {
    text.Put(",");
    text.Put(kDriverVersionField);
    text.Put(",");
    ++i;
    while (i < kCopiedPositions && received[i] != '\0' && received[i] != ',') ++i;
    if (i < kCopiedPositions && received[i] == ',') ++i;
    while (i < kCopiedPositions && received[i] != '\0') text.Put(received[i++]);
  }
  text.Finish();

  // Searches the whole received text, so a size beyond the copied positions is still found.
  const char* buf = std::strstr(received, ",BUF");
  if (buf == nullptr) return false;
  std::int64_t size = 0;
  for (const char* d = buf + 4; *d >= '0' && *d <= '9'; ++d) {
    size = size * 10 + (*d - '0');
    // Clamping at each digit keeps the 64-bit product from overflowing, however long the number
    // is.
    if (size > INT32_MAX) size = INT32_MAX;
  }
  if (bufferSize) *bufferSize = static_cast<std::int32_t>(size);
  return true;
}

DriverStatus CheckDataLink(std::uint16_t handle, char* text) {
  const std::shared_ptr<LinkState> state = FindLink(handle);
  if (!state) return kBadHandle;
  return CheckDataLink(*state, text);
}

// A null text only refreshes the buffer size; otherwise it needs room for kAdapterVersionTextSize
// characters.
DriverStatus CheckDataLink(LinkState& state, char* text) {
  // Queries of one kind share their answer area: one at a time per link.
  std::lock_guard<std::mutex> query(state.QueryLock(AnswerKind::kVersion));
  {
    std::lock_guard<std::mutex> lock(state.objects->answerMutex);
    std::memset(state.versionText, 0, sizeof state.versionText);
    state.AnswerReceived(AnswerKind::kVersion).store(0);
  }
  // Reset before the command: the answer may come before the acknowledgement.
  state.AnswerEvent(AnswerKind::kVersion).Reset();

  FrameRecord frame{};
  BeginCommand(frame, kCommandFrame, kCodeCheckDataLink);
  FinishCommand(frame);
  AckPair& flags = state.Ack(FlagPair::kCheckDataLink);
  const DriverStatus result = SendAdapterCommand(state, &flags, frame);
  // kNoAnswer is not final here: the acknowledgement flag tested next decides whether waiting for
  // the answer makes sense.
  if (result != kSuccess && result != kNoAnswer) return result;
  if (flags.ack.load() != 1) return kNoAnswer;

  state.AnswerEvent(AnswerKind::kVersion).Wait(state.config.responseTimeout);
  char received[kVersionTextSize];
  {
    std::lock_guard<std::mutex> lock(state.objects->answerMutex);
    // The received flag decides, not the outcome of the wait; testing it under the lock that
    // guards the copy ensures the decoder has finished writing.
    if (state.AnswerReceived(AnswerKind::kVersion).load() == 0) return kNoAnswer;
    std::memcpy(received, state.versionText, sizeof received);
  }
  received[sizeof received - 1] = '\0';

  char rewritten[kAdapterVersionTextSize];
  std::int32_t bufferSize = 0;
  if (RewriteVersionText(received, rewritten, &bufferSize))
    state.adapterBufferSize.store(bufferSize);
  if (text != nullptr) std::memcpy(text, rewritten, std::strlen(rewritten) + 1);
  return kSuccess;
}

}  // namespace qbx::driver
