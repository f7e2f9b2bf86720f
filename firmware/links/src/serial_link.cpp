/*
 * Takes a serial adapter from first contact to its loader, with plain transfers under RTS/CTS
 * handshake or framed turns on the modem lines. SerialInitialize opens the link, raises the speed,
 * lets SerialIdentifyAdapter choose the discipline, sends the jump to the loader and ends in
 * ReachLoader. The framed flag is the shared state: FramedCheck sets it, Open reads it so that a
 * port reopened during the identification keeps its discipline, and RestorePlainSettings clears it
 * before ReachLoader runs. Plain transfers and FramedWrite record their completion for Status().
 */
#include "qbx/links/serial_link.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "qbx/firmware/loader_protocol.h"
#include "qbx/platform/clock.h"

namespace qbx::links {

namespace {

constexpr std::uint32_t kOpenBaud = 9600;
constexpr std::uint32_t kFastBaud = 115200;
// Must stay from 3 to kMaxTransfer (2048); outside that range FramedRead refuses the buffer and
// returns 0.
constexpr std::size_t kAnswerArea = 1028;

plat::SerialSettings PlainSettings(std::uint32_t baud) {
  return {baud, plat::SerialFlow::kRtsCtsHandshake, true, true};
}

}  // namespace

SerialDownloadLink::~SerialDownloadLink() {
  Close();
}

int SerialDownloadLink::Open(std::int16_t port) {
  if (port_) return 2;
  auto opened = plat::OpenSerialPort(port);
  if (!opened) return 2;
  // A port that takes no time-outs or settings is closed again.
  if (!opened->SetTimeouts(plat::CommTimeouts{10, 1, 100, 10, 10})) return 2;
  if (!opened->Configure(PlainSettings(kOpenBaud))) return 2;
  port_ = std::move(opened);
  // The identification reopens the port while the adapter takes turns.
  if (framed_ && !ApplyFramedSettings()) {
    port_.reset();
    return 2;
  }
  return 0;
}

// Leaves the framed flag as it is, so a reopen during the identification applies the framed
// settings again.
void SerialDownloadLink::Close() {
  port_.reset();
}

// Needs an open port. A status that cannot be read counts as CTS off and uses up a try.
bool SerialDownloadLink::WaitCts(int tries) {
  for (int i = 0; i < tries; ++i) {
    plat::ModemLines lines;
    if (port_->GetModemLines(lines) && lines.cts) return true;
    plat::Delay(1);
  }
  return false;
}

// Needs an open port. The line is polled before the deadline is checked, so one already off
// succeeds at once; a status that cannot be read counts as still on.
bool SerialDownloadLink::WaitLineOff(bool cts) {
  const plat::Millis deadline = plat::DeadlineAfter(kLineWait);
  for (;;) {
    plat::ModemLines lines;
    if (port_->GetModemLines(lines) && !(cts ? lines.cts : lines.dsr)) return true;
    if (plat::Remaining(deadline) == 0) return false;
    plat::Delay(1);
  }
}

std::size_t SerialDownloadLink::Read(std::size_t count, std::uint8_t* buffer) {
  readDone_ = false;
  if (!port_) return 0;
  if (count > kMaxTransfer) return 0;
  // Only a bounded pause: the read goes ahead even when CTS stays off.
  WaitCts(50);
  std::size_t got = 0;
  port_->Read(buffer, count, got);
  // A partial read returns its bytes but does not count as completed: 40 of 1028 bytes returns 40
  // and makes Status() answer 1, while 0 or 1028 bytes count as done.
  if (got == 0 || got == count) readDone_ = true;
  return got;
}

std::size_t SerialDownloadLink::Write(const std::uint8_t* bytes, std::size_t count) {
  writeDone_ = false;
  if (!port_) return kClosedWrite;
  std::size_t put = 0;
  const plat::SerialIo io = port_->Write(bytes, count, put);
  // A time-out is not yet a failure; the byte count below decides, so a write that timed out with
  // every byte sent still succeeds.
  if (io != plat::SerialIo::kOk && io != plat::SerialIo::kTimeout) return 0;
  WaitCts(15);
  if (put < count) return 0;
  writeDone_ = true;
  return count;
}

int SerialDownloadLink::Status() {
  if (!port_) return 1;
  return writeDone_ && readDone_ ? 0 : 1;
}

void SerialDownloadLink::PurgeReceive() {
  if (port_) port_->Purge(true, false);
}

void SerialDownloadLink::PurgeTransmit() {
  if (port_) port_->Purge(false, true);
}

void SerialDownloadLink::AfterDownloadReopen(firmware::LoaderProtocol& protocol) {
  protocol.LoaderSpeed();
}

// True only when this call changed the speed; a port already at 115200 gives false without the
// wait in SetBaud.
bool SerialDownloadLink::TryLoaderFastSpeed() {
  return port_ && port_->Baud() != kFastBaud && SetBaud(kFastBaud) == 0;
}

int SerialDownloadLink::SetBaud(std::uint32_t rate) {
  if (!port_) return 2;
  // With CTS off for all 100 polls the rate stays as it was.
  if (!WaitCts(100)) return 2;
  if (!port_->SetBaud(rate)) return 2;
  plat::Delay(500);
  return 0;
}

// Keeps the present rate and gives RTS and DTR to the code, which the framed turns switch by hand.
// Needs an open port.
bool SerialDownloadLink::ApplyFramedSettings() {
  return port_->Configure({port_->Baud(), plat::SerialFlow::kCtsOutManualLines, false, false});
}

int SerialDownloadLink::FramedCheck() {
  if (!port_) return 0;
  plat::ModemLines lines;
  // Modem lines that cannot be read count as an adapter that takes turns.
  if (port_->GetModemLines(lines) && lines.cts && lines.dsr) return 0;
  ApplyFramedSettings();
  framed_ = true;
  return 1;
}

void SerialDownloadLink::RestorePlainSettings() {
  framed_ = false;
  // Keeps the present rate, so an adapter already moved to 115200 is not dropped back to 9600.
  if (port_) port_->Configure(PlainSettings(port_->Baud()));
}

std::size_t SerialDownloadLink::FramedWrite(const std::uint8_t* bytes, std::size_t count) {
  writeDone_ = false;
  if (!port_) return kClosedWrite;
  port_->SetRts(false);
  // DTR goes low first so that raising it gives an edge even if it was already on.
  port_->SetDtr(false);
  port_->SetDtr(true);  // the request: the adapter raises CTS for our frame
  // Drops stale input before the frame leaves, so that the byte read afterwards is not left over
  // from an earlier turn.
  port_->Purge(true, false);
  std::size_t put = 0;
  const plat::SerialIo io = port_->Write(bytes, count, put);
  port_->SetDtr(false);
  if (io != plat::SerialIo::kOk && io != plat::SerialIo::kTimeout) return 0;
  std::uint8_t reply = 0;
  std::size_t got = 0;
  // Takes the reply byte off the line, so the next FramedRead starts on a frame header.
  port_->Read(&reply, 1, got);
  if (put < count) return 0;
  writeDone_ = true;
  return count;
}

std::size_t SerialDownloadLink::FramedRead(std::size_t count, std::uint8_t* buffer) {
  // A closed port and a buffer that cannot hold a header read nothing.
  if (!port_ || count > kMaxTransfer || count < 3) return 0;
  WaitCts(50);
  // RTS on gives the adapter its turn; each way out below switches it off again.
  port_->SetRts(true);
  std::size_t held = 0;
  // Header: the type byte, then the length, low byte first.
  port_->Read(buffer, 3, held);
  // A frame needs its code and checksum after the header; anything else, like
  // a foreign type byte, gets no reply.
  const std::size_t length = held == 3 ? (buffer[1] | (buffer[2] << 8)) : 0;
  if (held == 3 && (buffer[0] == 0x80 || buffer[0] == 0xC0) && length >= 3) {
    // The length counts one more than the bytes that follow the header: 80 03 00 means length 3, 2
    // bytes still to come and a frame of 5.
    const std::size_t remaining = length - 1;
    const auto reply = [&](std::uint8_t byte) {
      std::size_t put = 0;
      port_->Write(&byte, 1, put);
    };
    // Keeps the frame inside the buffer; count is at least 3, so the subtraction cannot wrap. With
    // 1028 bytes, 1025 after the header still fit and 1026 are too long.
    if (remaining > count - 3) {
      std::array<std::uint8_t, 10> scratch{};
      // Reads the overlong frame away in blocks of 10; the first short block means the line has
      // gone quiet.
      for (;;) {
        std::size_t got = 0;
        port_->Read(scratch.data(), scratch.size(), got);
        if (got < scratch.size()) break;
      }
      if (!WaitLineOff(false)) {
        port_->SetRts(false);
        return 0;
      }
      reply(kReplyTooLong);
      if (!WaitLineOff(true) || !WaitLineOff(true)) {
        port_->SetRts(false);
        return 0;
      }
    } else {
      // The rest may arrive in parts: up to three reads, each continuing where the last one
      // stopped.
      for (int i = 0; i < 3 && held < remaining + 3; ++i) {
        std::size_t got = 0;
        port_->Read(buffer + held, remaining + 3 - held, got);
        held += got;
      }
      port_->SetRts(false);
      std::uint8_t sum = 0;
      // Header and checksum are included, so an intact frame sums to 0 modulo 256: 80 03 00 41 3C
      // adds up to 0x100, which leaves 0.
      for (std::size_t i = 0; i < held; ++i) sum = static_cast<std::uint8_t>(sum + buffer[i]);
      reply(sum != 0 ? kReplyBadSum : kReplyGood);
      if (!WaitLineOff(true)) return 0;
    }
  }
  // A short header or a foreign type byte comes straight here, and only the header bytes read are
  // counted.
  port_->SetRts(false);
  return held;
}

namespace {

// One exchange of the identification: the frame out, 20 ms, the answer in.
std::size_t ExchangeFramed(SerialDownloadLink& link, std::vector<std::uint8_t>& answer) {
  // The caller may have shrunk the buffer to the last answer, so it gets its full size back before
  // each exchange.
  answer.assign(kAnswerArea, 0);
  link.FramedWrite(firmware::kIdentifyFrame.data(), firmware::kIdentifyFrame.size());
  link.FramedRead(answer.size(), answer.data());  // the acknowledgement
  plat::Delay(20);
  answer.assign(kAnswerArea, 0);
  return link.FramedRead(answer.size(), answer.data());
}

// The same exchange under the plain settings: the first read takes the acknowledgement, the second
// the answer.
std::size_t ExchangePlain(SerialDownloadLink& link, std::vector<std::uint8_t>& answer) {
  answer.assign(kAnswerArea, 0);
  link.Write(firmware::kIdentifyFrame.data(), firmware::kIdentifyFrame.size());
  link.Read(kAnswerArea, answer.data());
  plat::Delay(20);
  answer.assign(kAnswerArea, 0);
  return link.Read(kAnswerArea, answer.data());
}

}  // namespace

// The discipline is chosen once and kept for every retry. The first try searches with its own
// patterns; after that up to five exchanges use the retry patterns.
std::optional<std::string> SerialIdentifyAdapter(SerialDownloadLink& link,
                                                 firmware::LoaderProtocol& protocol,
                                                 std::int16_t port) {
  const bool framed = link.FramedCheck() == 1;
  std::vector<std::uint8_t> answer(kAnswerArea, 0);
  std::size_t n = 0;
  if (framed) {
    link.FramedRead(answer.size(), answer.data());  // drain
    link.FramedWrite(firmware::kIdentifyFrame.data(), firmware::kIdentifyFrame.size());
    plat::Delay(20);
    answer.assign(kAnswerArea, 0);
    link.FramedRead(answer.size(), answer.data());
    plat::Delay(20);
    answer.assign(kAnswerArea, 0);
    n = link.FramedRead(answer.size(), answer.data());
  } else {
    link.Read(kAnswerArea, answer.data());  // drain
    link.Write(firmware::kIdentifyFrame.data(), firmware::kIdentifyFrame.size());
    plat::Delay(20);
    answer.assign(kAnswerArea, 0);
    n = link.Read(kAnswerArea, answer.data());
  }
  n = std::min(n, answer.size());
  if (n > 0) {
    answer.resize(n);
    if (auto found = firmware::FindIdentityAnswer(answer, firmware::kFirstIdentifyPatterns)) {
      return found;
    }
  } else {
    // Only complete silence leads here; bytes that match no pattern go straight to the retries.
    protocol.ReleaseStrandedLoader(port);
  }
  for (int retry = 0; retry < 5; ++retry) {
    n = framed ? ExchangeFramed(link, answer) : ExchangePlain(link, answer);
    n = std::min(n, answer.size());
    // Answers of up to 9 bytes are not searched; the next retry follows.
    if (n > 9) {
      answer.resize(n);
      if (auto found = firmware::FindIdentityAnswer(answer, firmware::kRetryIdentifyPatterns)) {
        return found;
      }
    }
  }
  return std::nullopt;
}

void SerialEnterLoader(SerialDownloadLink& link) {
  std::vector<std::uint8_t> scratch(kAnswerArea, 0);
  if (link.Framed()) {
    link.FramedRead(scratch.size(), scratch.data());
    link.FramedWrite(firmware::kEnterLoaderFrame.data(), firmware::kEnterLoaderFrame.size());
    plat::Delay(1000);
    // Comes last, because FramedWrite needs the manual lines; it also clears the flag, so a later
    // Open stays plain.
    link.RestorePlainSettings();
  } else {
    link.Read(scratch.size(), scratch.data());
    link.Write(firmware::kEnterLoaderFrame.data(), firmware::kEnterLoaderFrame.size());
  }
}

// The port is closed when the adapter is refused and otherwise stays open for ReachLoader. A
// missing callback ends the call before the engine or the port is touched.
int SerialInitialize(firmware::DownloadEngine& engine, SerialDownloadLink& link, std::int16_t port,
                     firmware::ProgressCallback progress) {
  using namespace firmware;
  if (progress == nullptr) return kResultNoCallback;
  // Keeps the callback, clears the identity, and leaves the engine
  // unconnected until the loader answered.
  engine.SetConnected(0, progress, {});
  engine.SetNotConnected();
  LoaderProtocol& protocol = engine.Protocol();
  if (link.Open(port) != 0) {
    // Open also fails on a link that is still open; closing it here lets the next call start
    // afresh.
    link.Close();
    engine.ReportResult(kResultNoPort, kCodeNoPort, {}, false);
    return 1;
  }
  engine.Progress(5);
  link.SetBaud(kFastBaud);  // an adapter that cannot follow stays at 9600
  AdapterIdentity identity;
  if (auto answer = SerialIdentifyAdapter(link, protocol, port)) {
    engine.Progress(10);
    identity = ParseAdapterIdentity(*answer);
    // Kept for the caller also when the adapter is refused below.
    engine.SetConnected(0, progress, identity);
    engine.SetNotConnected();
    // Hardware 3.9 is refused here, while 4.0 goes on to the maker check.
    if (identity.hwMajor < 4) {
      link.Close();
      link.RestorePlainSettings();  // closed: only the framed flag goes
      char text[96];
      std::snprintf(text, sizeof text, "Old serial adapter attached (HW %d.%d)\n", identity.hwMajor,
                    identity.hwMinor);
      engine.ReportResult(kResultIncorrectDevice, kCodeOldSerialAdapter, text, false);
      return kResultIncorrectDevice;
    }
    if (identity.text.find("Varnholt") == std::string::npos) {
      link.Close();
      link.RestorePlainSettings();  // closed: only the framed flag goes
      engine.ReportResult(kResultIncorrectDevice, kCodeForeignMaker,
                          "Invaid Manufacture (" + identity.text + ")", false);
      return kResultIncorrectDevice;
    }
    SerialEnterLoader(link);
    engine.Progress(15);
  } else {
    // The industrial adapter answers no frame; it is asked in text, first at
    // the slow rate, then at the fast one.
    link.SetBaud(kOpenBaud);
    plat::Delay(15);
    auto industrial = protocol.VersionQuery();
    if (!industrial) {
      link.SetBaud(kFastBaud);
      plat::Delay(15);
      industrial = protocol.VersionQuery();
    }
    if (industrial) {
      // Its identity is judged at the download like any adapter's.
      engine.SetConnected(0, progress, ParseIndustrialIdentity(*industrial));
      engine.SetNotConnected();
      protocol.WriteText("FLASH\r");
      plat::Delay(15);
    }
    link.RestorePlainSettings();  // the framed flag lives for the identification only
  }
  engine.Progress(20);
  plat::Delay(3000);
  engine.Progress(25);
  // Reached even when neither identification got an answer, so the loader's own response decides
  // the result.
  return engine.ReachLoader(port);
}

}  // namespace qbx::links
