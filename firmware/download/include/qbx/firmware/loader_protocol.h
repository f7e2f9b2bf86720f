#pragma once
// The exchanges with the adapter: the two firmware frames (ask for the
// identity, jump to the loader) and the loader's ASCII commands. Host hex
// digits are lower case; echoed counts and addresses are compared as numbers,
// so a loader answering in upper case is understood.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qbx/firmware/download_link.h"

namespace qbx::firmware {

// Answer patterns of the identification, in the order they are searched.
extern const std::vector<std::string_view> kFirstIdentifyPatterns;
extern const std::vector<std::string_view> kRetryIdentifyPatterns;

// The firmware's two frames with their checksum byte: ask for the identity,
// jump to the loader.
inline constexpr std::array<std::uint8_t, 5> kIdentifyFrame{0x80, 0x02, 0x00, 0x20, 0x5E};
inline constexpr std::array<std::uint8_t, 5> kEnterLoaderFrame{0x80, 0x02, 0x00, 0x31, 0x4D};

// How the adapter's flash is verified after a block write.
enum class VerifyMode { kReadBack = 0, kChecksum = 1 };

// The identity answer area holds at most this many characters.
inline constexpr std::size_t kIdentityAnswerMax = 119;

// Searches received bytes for an identity answer: for each start position,
// each pattern in list order, searched from there to the next zero byte (or
// the end of the bytes); the first hit wins. The text runs from the pattern to
// the next zero byte or the end, at most kIdentityAnswerMax characters.
std::optional<std::string> FindIdentityAnswer(std::span<const std::uint8_t> received,
                                              const std::vector<std::string_view>& patterns);

// Loader versions as "Loader" + major + "." + minor.
struct LoaderVersion {
  int major = 0;
  int minor = 0;
};

class LoaderProtocol {
 public:
  explicit LoaderProtocol(DownloadLink& link) : link_(link) {}

  DownloadLink& Link() { return link_; }

  // The adapter's identity answer from its maker word on, or nothing. When no
  // answer comes at all it looks for a running loader and sends it "!\r".
  std::optional<std::string> IdentifyAdapter(std::int16_t port);
  // For an identification that got no answer at all: a loader from an earlier
  // run may still hold the adapter; it is sent into the firmware and the link
  // opened again.
  void ReleaseStrandedLoader(std::int16_t port);
  void EnterLoader();
  void FlushLoaderInput();
  bool ReopenLoader(std::int16_t port);
  bool CheckLoader(std::string_view required);
  // CheckLoader right after an open; when it fails, once more at the link's
  // fast speed (serial: a loader stranded there by an earlier failure).
  bool CheckLoaderAfterOpen(std::string_view required);
  std::optional<LoaderVersion> ReadLoaderVersion();
  bool EraseFlash();
  // One block, up to 5 attempts judged by the link's status.
  bool WriteBlock(std::uint32_t address, std::span<const std::uint8_t> bytes, VerifyMode mode);
  // Exactly `length` bytes read back, or nothing.
  std::optional<std::vector<std::uint8_t>> ReadRange(std::uint32_t address, std::size_t length);
  // The loader's 8-bit sum of the range; nothing when no valid answer came.
  std::optional<std::uint8_t> ReadChecksum(std::uint32_t address, std::size_t length);
  // Serial library: the loader to 115200 baud. 0, or 9 when the host side
  // cannot change its speed.
  int LoaderSpeed();
  // Serial library: the industrial adapter's identity answer ("VR\r").
  std::optional<std::string> VersionQuery();
  // Leave the loader for the firmware.
  void LoaderRun();

  void WriteText(std::string_view text);
  void Drain(std::size_t count);
  std::size_t ReadInto(std::vector<std::uint8_t>& buffer, std::size_t count);

 private:
  std::optional<std::string> QueryLoader(bool needRequired, std::string_view required);
  void WriteIdentifyFrame(bool enterLoader);

  DownloadLink& link_;
};

}  // namespace qbx::firmware
