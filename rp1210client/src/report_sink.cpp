/*
 * Sends each piece to up to two optional streams and appends it to an optional, length-limited
 * text.
 */
#include "qbx/rp1210client/report_sink.h"

namespace qbx::rp1210client {

void ReportSink::WriteStreams(std::string_view piece) const {
  for (std::FILE* out : {out1, out2}) {
    if (out != nullptr && !piece.empty()) std::fwrite(piece.data(), 1, piece.size(), out);
  }
}

void ReportSink::Write(std::string_view piece) const {
  WriteStreams(piece);
  if (text == nullptr || textSize == 0) return;
  // A textSize of 100 keeps at most 99 characters; the excess is dropped without notice.
  const std::size_t limit = textSize - 1;
  if (text->size() >= limit) return;
  text->append(piece.substr(0, limit - text->size()));
}

void ReportSink::ClearText() const {
  if (text != nullptr) text->clear();
}

}  // namespace qbx::rp1210client
