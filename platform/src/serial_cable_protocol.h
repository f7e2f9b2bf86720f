#pragma once
// What travels over a virtual serial cable (a Unix stream socket between the
// PC's port and the simulator's adapter end): each message is
//   [type u8][payload length u16 LE][payload]
// in order per direction. Every change of a line is a message of its own, in
// order with the data, so a quick off-on pulse arrives as two changes.
//
//   HELLO    PC -> adapter   version u8, PC lines u8, baud u32   (on connect)
//   WELCOME  adapter -> PC   version u8, adapter lines u8        (port granted)
//   BUSY     adapter -> PC   (empty)                  (another PC holds the port)
//   DATA     both ways       sender's baud u32, bytes (at least one)
//   PCLINES  PC -> adapter   PC lines u8 (DTR, RTS, break) after one change
//   PCBAUD   PC -> adapter   baud u32
//   ADLINES  adapter -> PC   adapter lines u8 (CTS, DSR) after one change
//
// A baud of 0 in DATA means "whatever the receiver runs at".
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qbx::plat::cable {

inline constexpr std::uint8_t kVersion = 1;

enum class MessageType : std::uint8_t {
  kHello = 0x01,
  kWelcome = 0x02,
  kBusy = 0x03,
  kData = 0x10,
  kPcLines = 0x11,
  kPcBaud = 0x12,
  kAdLines = 0x13,
};

// PC line bits.
inline constexpr std::uint8_t kDtr = 0x01;
inline constexpr std::uint8_t kRts = 0x02;
inline constexpr std::uint8_t kBreak = 0x04;
// Adapter line bits.
inline constexpr std::uint8_t kCts = 0x01;
inline constexpr std::uint8_t kDsr = 0x02;

inline constexpr std::size_t kHeaderSize = 3;
inline constexpr std::size_t kMaxPayload = 0xFFFF;
// Data bytes one DATA message carries at most.
inline constexpr std::size_t kMaxDataBytes = kMaxPayload - 4;

struct Message {
  MessageType type = MessageType::kBusy;
  std::uint8_t version = 0;        // kHello, kWelcome
  std::uint8_t lines = 0;          // kHello, kWelcome, kPcLines, kAdLines
  std::uint32_t baud = 0;          // kHello, kData, kPcBaud
  std::vector<std::uint8_t> data;  // kData
};

// Appends the wire form of m to out. False (nothing appended) for a message
// that cannot be sent: DATA without bytes or with more than kMaxDataBytes, or
// line bits that do not exist.
bool Encode(const Message& m, std::vector<std::uint8_t>& out);

// Turns a byte stream back into messages. After an error (unknown type, a
// length that does not fit the type, unknown line bits, empty DATA) the stream
// cannot be trusted again: every later Pop reports the error.
class Decoder {
 public:
  enum class Result { kMessage, kNeedMore, kError };

  void Feed(const std::uint8_t* bytes, std::size_t n);
  Result Pop(Message& out);
  bool Failed() const { return failed_; }
  // Bytes fed and not yet taken by a message.
  std::size_t Buffered() const { return buffer_.size() - start_; }

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
  bool failed_ = false;
};

}  // namespace qbx::plat::cable
