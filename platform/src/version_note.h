#pragma once
// The ELF note parser behind ReadVersionInfo, on any random-access byte source,
// so the file reader fetches only the headers and notes it needs and the fuzz
// target feeds it plain buffers.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "qbx/platform/version_info.h"

namespace qbx::plat::detail {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Copies size bytes at offset; false when any of them lies outside the source
  // or cannot be read.
  virtual bool Read(std::uint64_t offset, void* out, std::size_t size) const = 0;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* data, std::size_t size)
      : data_(static_cast<const unsigned char*>(data)), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, void* out, std::size_t size) const override;

 private:
  const unsigned char* data_;
  std::size_t size_;
};

// The first version note of an ELF64 little-endian file: from its SHT_NOTE
// sections, or, when it has no section headers, from its PT_NOTE segments.
std::optional<VersionInfo> FindVersionNote(const ByteSource& file);

// The key/value list of a version note's descriptor.
std::optional<VersionInfo> ParseVersionDescriptor(const unsigned char* desc, std::size_t size);

}  // namespace qbx::plat::detail
