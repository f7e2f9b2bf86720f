// Frame assembly of the USB reader: frames cut by their length field whatever
// the transfer boundaries, joined frames split, impossible headers skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qbx/usb/frame_assembler.h"

namespace qbx::usb {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An adapter frame over USB: type, length (data + 2), code, data; no checksum.
Bytes Frame(std::uint8_t type, std::uint8_t code, std::size_t dataBytes, std::uint8_t seed = 0) {
  const std::size_t length = dataBytes + 2;
  Bytes b{type, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8),
          code};
  for (std::size_t i = 0; i < dataBytes; ++i) b.push_back(static_cast<std::uint8_t>(seed + i * 3));
  return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Feeds the stream in reads of the given sizes (the last one repeats).
std::vector<Bytes> Assemble(FrameAssembler& a, const Bytes& stream,
                            std::vector<std::size_t> reads) {
  std::vector<Bytes> frames;
  std::size_t at = 0;
  for (std::size_t i = 0; at < stream.size(); ++i) {
    const std::size_t n = std::min(reads[std::min(i, reads.size() - 1)], stream.size() - at);
    a.Feed(stream.data() + at, n,
           [&](const std::uint8_t* f, std::size_t size) { frames.emplace_back(f, f + size); });
    at += n;
  }
  return frames;
}

struct Case {
  const char* name;
  Bytes stream;
  std::vector<std::size_t> reads;
  std::vector<Bytes> expected;
  std::size_t heldAfter = 0;
};

TEST(FrameAssembler, CutsFramesWhateverTheReads) {
  const Bytes six = Frame(0x80, 0x20, 4);  // length field 6: complete at 8 bytes
  const Bytes ack = Frame(0xC0, 0x20, 1);
  const Bytes longest = Frame(0x80, 0x04, kMaxAdapterLength - 2);
  const Case cases[] = {
      {"one read", six, {512}, {six}},
      {"byte by byte", six, {1}, {six}},
      // The first read brings only the type byte, the next one the length.
      {"header split 1+2", six, {1, 2, 512}, {six}},
      {"header split 2+1", six, {2, 1, 512}, {six}},
      {"two frames in one transfer", Join({ack, six}), {512}, {ack, six}},
      {"a frame and the head of the next", Join({six, ack}), {10, 512}, {six, ack}},
      {"noise before a frame", Join({{0x00, 0x13, 0x7F}, six}), {512}, {six}},
      {"longest frame", longest, {512}, {longest}},
      // Length 1 (no code) and 4094 (beyond the buffer) are no frames: the
      // reader drops to the next frame start, which here is inside the header.
      {"length 1", Join({{0x80, 0x01, 0x00}, six}), {512}, {six}},
      {"length 0", Join({{0xC0, 0x00, 0x00}, six}), {512}, {six}},
      {"length 4094", Join({{0x80, 0xFE, 0x0F}, six}), {512}, {six}},
      {"length 0xFFFF", Join({{0x80, 0xFF, 0xFF}, ack}), {512}, {ack}},
      // 80 C0 10 has length 0x10C0; the frame starts at its C0 (length 16).
      {"frame start in the bad length",
       Join({{0x80}, Frame(0xC0, 0x20, 14)}),
       {512},
       {Frame(0xC0, 0x20, 14)}},
      {"frame in progress at the end",
       Join({six, Bytes(six.begin(), six.begin() + 5)}),
       {512},
       {six},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameAssembler a;
    EXPECT_EQ(Assemble(a, c.stream, c.reads), c.expected);
    EXPECT_EQ(a.Held(), c.heldAfter);
  }
}

TEST(FrameAssembler, ResetDropsTheFrameInProgress) {
  FrameAssembler a;
  const Bytes six = Frame(0x80, 0x20, 4);
  EXPECT_TRUE(Assemble(a, Bytes(six.begin(), six.begin() + 6), {512}).empty());
  a.Reset();
  EXPECT_EQ(Assemble(a, six, {512}), std::vector<Bytes>{six});
}

// A long stream of frames of every size class with noise (no frame start
// bytes) between them, read in random pieces: every frame comes out intact and
// the held bytes never pass the buffer.
TEST(FrameAssembler, RandomStreamsKeepEveryFrame) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 20; ++round) {
    Bytes stream;
    std::vector<Bytes> frames;
    for (int i = 0; i < 60; ++i) {
      const std::size_t data = std::uniform_int_distribution<std::size_t>(
          0, i % 10 == 0 ? kMaxAdapterLength - 2 : 40)(rng);
      Bytes f = Frame(i % 2 ? 0x80 : 0xC0, static_cast<std::uint8_t>(i), data,
                      static_cast<std::uint8_t>(rng()));
      frames.push_back(f);
      stream.insert(stream.end(), f.begin(), f.end());
      const int noise = std::uniform_int_distribution<int>(0, 3)(rng);
      for (int k = 0; k < noise; ++k) stream.push_back(static_cast<std::uint8_t>(rng() % 0x7F));
    }
    FrameAssembler a;
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min<std::size_t>(
          std::uniform_int_distribution<std::size_t>(1, 700)(rng), stream.size() - at);
      a.Feed(stream.data() + at, n,
             [&](const std::uint8_t* f, std::size_t size) { out.emplace_back(f, f + size); });
      ASSERT_LE(a.Held(), kAssemblyBufferSize);
      at += n;
    }
    ASSERT_EQ(out, frames) << "round " << round;
  }
}

}  // namespace
}  // namespace qbx::usb
