// Checks each input as a picture record held in a buffer of exactly its size,
// then reads every pixel and colour the way the window draws them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qbx/stepview/core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> record(data, data + size);
  const auto picture = qbx::stepview::CheckPicture(record.data(), record.size());
  if (!picture) return 0;
  unsigned sum = 0;
  for (const std::uint32_t colour : picture->palette) sum += colour;
  for (int y = 0; y < picture->height; ++y) {
    const std::uint8_t* row = picture->bits + picture->stride * y;
    for (std::size_t i = 0; i < picture->stride; ++i) sum += row[i];
  }
  static volatile unsigned sink;
  sink = sum;
  return 0;
}
