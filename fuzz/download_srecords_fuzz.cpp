// Loads each input as a firmware file into a fresh image.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "qbx/firmware/firmware_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::vector<std::uint8_t> image;
  image.assign(qbx::firmware::kImageSize, 0xFF);
  (void)qbx::firmware::LoadSRecords(std::string_view(reinterpret_cast<const char*>(data), size),
                                    image);
  return 0;
}
