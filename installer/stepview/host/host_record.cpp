/*
 * Builds the record an installation engine hands to the plug-in, and keeps the buffers it points
 * to. The constructor lays the variables out as two fixed-width tables and sets the pointers once
 * those are filled; the setters replace one part each and renew its pointer. MakePictureRecord
 * makes a byte block that SetPicture can take over.
 */
#include "host_record.h"

#include <algorithm>
#include <cstring>

namespace qbx::stepview::host {

namespace {

// Low byte first. The caller must have sized the vector, as nothing checks the range.
void Put16(std::vector<std::uint8_t>& b, std::size_t at, unsigned v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

}  // namespace

std::vector<std::uint8_t> MakePictureRecord(int width, int height, int colours) {
  // Rows are padded to a multiple of four bytes: width 50 gives 52, and 48 stays 48.
  const std::size_t stride = (static_cast<std::size_t>(width) + 3) / 4 * 4;
  const std::size_t table = 4 * static_cast<std::size_t>(colours);
  std::vector<std::uint8_t> b(10 + 40 + table + stride * height, 0);
  Put16(b, 0, width);
  Put16(b, 2, height);
  Put32(b, 4, static_cast<std::uint32_t>(40 + table));  // the bits, counted from byte 10
  Put32(b, 10, 40);
  Put32(b, 14, width);
  Put32(b, 18, height);
  Put16(b, 22, 1);
  Put16(b, 24, 8);
  Put32(b, 42, colours);
  for (int i = 0; i < colours; ++i) {
    // A ramp from deep blue to amber: blue, green, red, reserved.
    const std::size_t at = 50 + 4 * i;
    // t runs from 0 to 255 over the table; a single colour gets 0, which avoids dividing by zero.
    const int t = colours > 1 ? 255 * i / (colours - 1) : 0;
    b[at] = static_cast<std::uint8_t>(160 - t * 160 / 255);
    b[at + 1] = static_cast<std::uint8_t>(60 + t * 120 / 255);
    b[at + 2] = static_cast<std::uint8_t>(20 + t * 220 / 255);
  }
  const std::size_t bits = 50 + table;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Diagonal bands; rows are stored bottom-up.
      const int index = colours > 0 ? ((x + (height - 1 - y)) / 6) % colours : 0;
      b[bits + stride * y + x] = static_cast<std::uint8_t>(index);
    }
  }
  return b;
}

HostRecord::HostRecord(std::vector<Variable> variables, std::uint16_t nameWidth,
                       std::uint16_t valueWidth)
    : names_(variables.size() * nameWidth, '\0'), values_(variables.size() * valueWidth, '\0') {
  for (std::size_t i = 0; i < variables.size(); ++i) {
    // Entries as wide as their field keep no NUL, as the engine may write them.
    std::memcpy(names_.data() + i * nameWidth, variables[i].name.data(),
                std::min<std::size_t>(nameWidth, variables[i].name.size()));
    // Longer values are cut to the field width; shorter ones keep the NULs the vector was filled
    // with.
    std::memcpy(values_.data() + i * valueWidth, variables[i].value.data(),
                std::min<std::size_t>(valueWidth, variables[i].value.size()));
  }
  record_.size = sizeof(InstallerHostRecord);
  record_.nameWidth = nameWidth;
  record_.valueWidth = valueWidth;
  record_.variableCount = static_cast<std::uint16_t>(variables.size());
  // These point into the vectors, which must not be resized from here on.
  record_.names = names_.data();
  record_.values = values_.data();
  texts_[kStepViewTextCancel] = "Cancel";
  texts_[kStepViewTextCurrent] = "Current file";
  texts_[kStepViewTextAll] = "All files";
  texts_[kStepViewTextNext] = "&Next >";
  texts_[kStepViewTextBack] = "< &Back";
  record_.texts = texts_.data();
}

void HostRecord::SetOwner(QWidget* owner, bool owned) {
  record_.owner = owner;
  record_.flags = owned ? kStepViewOwned : 0;
}

void HostRecord::SetPicture(std::vector<std::uint8_t> picture, std::uint32_t frameColour) {
  picture_ = std::move(picture);
  // Moving in a new picture changes the storage, so pointer and size are renewed together; an
  // empty one becomes null.
  record_.picture = picture_.empty() ? nullptr : picture_.data();
  record_.pictureSize = picture_.size();
  record_.frameColour = frameColour;
}

void HostRecord::SetIconSource(std::string path) {
  iconSource_ = std::move(path);
  record_.iconSource = iconSource_.empty() ? nullptr : iconSource_.c_str();
}

void HostRecord::SetTexts(bool present) {
  // texts_ itself stays filled, so passing true later brings the table back.
  record_.texts = present ? texts_.data() : nullptr;
}

}  // namespace qbx::stepview::host
