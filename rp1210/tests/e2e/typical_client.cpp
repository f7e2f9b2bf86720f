// An RP1210 program as third parties write them: it binds the vendor's library
// by name, connects a J1939 client, lets every message through, protects an
// address, reads on a thread of its own with blocking reads while the main
// thread sends requests, and disconnects, which ends the blocked read.
//
// It runs for the seconds given (default 5) against a bus with periodic
// parameter groups, an engine controller that answers requests, and a DM1
// with several faults sent by broadcast transport. Exit code 0 when nothing
// was lost: no read failed or found its queue overrun, the periodic groups
// came in order, every request was answered and every DM1 arrived whole;
// otherwise 1, with the reasons on stderr; 2 when the stack could not be set up.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "qbx/platform/byte_order.h"
#include "qbx/platform/library.h"
#include "qbx/rp1210/rp1210_api.h"

namespace {

namespace api = qbx::rp1210;

constexpr std::uint8_t kOwnAddress = 0xF9;
// Periods of the vehicle's periodic groups (the test writes the vehicle).
const std::map<std::uint32_t, std::uint32_t> kPeriodsMs = {{0xFEF1, 10}, {0xF004, 20}};
constexpr std::uint32_t kDm1 = 0xFECA;
constexpr std::size_t kDm1DataLength = 22;  // lamps, reserved byte, five faults of 4 bytes
constexpr std::uint32_t kEngineHours = 0xFEE5;

struct Tally {
  std::map<std::uint32_t, std::uint32_t> lastTimestamp;
  std::map<std::uint32_t, int> count;
  int backwards = 0;
  int answers = 0;
  int wholeDm1 = 0;
  int brokenDm1 = 0;
  int errors = 0;
};

void Count(Tally& t, const char* m, short n) {
  if (n < 10) {
    ++t.errors;
    return;
  }
  const std::uint32_t pgn = static_cast<std::uint8_t>(m[4]) |
                            (std::uint32_t{static_cast<std::uint8_t>(m[5])} << 8) |
                            (std::uint32_t{static_cast<std::uint8_t>(m[6])} << 16);
  const std::uint32_t timestamp = qbx::plat::Be32(reinterpret_cast<const std::uint8_t*>(m));
  const std::size_t data = static_cast<std::size_t>(n) - 10;
  ++t.count[pgn];
  if (kPeriodsMs.count(pgn) != 0) {
    // The adapter's timer runs forward from message to message.
    auto last = t.lastTimestamp.find(pgn);
    if (last != t.lastTimestamp.end() && timestamp < last->second) {
      ++t.backwards;
      std::fprintf(stderr, "PGN 0x%X: timestamp went back\n", static_cast<unsigned>(pgn));
    }
    t.lastTimestamp[pgn] = timestamp;
  } else if (pgn == kEngineHours && m[8] == 0) {
    ++t.answers;
  } else if (pgn == kDm1) {
    if (data == kDm1DataLength) {
      ++t.wholeDm1;
    } else {
      ++t.brokenDm1;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  qbx::plat::Library library("VH121032");
  auto connect = library.EntryAs<api::ClientConnectFn>(api::kClientConnectName);
  auto disconnect = library.EntryAs<api::ClientDisconnectFn>(api::kClientDisconnectName);
  auto read = library.EntryAs<api::ReadMessageFn>(api::kReadMessageName);
  auto send = library.EntryAs<api::SendMessageFn>(api::kSendMessageName);
  auto command = library.EntryAs<api::SendCommandFn>(api::kSendCommandName);
  if (!library || !connect || !disconnect || !read || !send || !command) {
    std::fprintf(stderr, "cannot bind VH121032: %s\n", qbx::plat::LastLoadError().c_str());
    return 2;
  }
  const short client = connect(0, 1, "J1939", 0, 0, 0);
  if (client <= 0 || client > 127) {
    std::fprintf(stderr, "connect: %d\n", client);
    return 2;
  }
  if (short rc = command(api::kCmdSetAllFiltersToPass, client, nullptr, 0); rc != 0) {
    std::fprintf(stderr, "all filters to pass: %d\n", rc);
    return 2;
  }
  char protect[api::kProtectAddressDataLength] = {static_cast<char>(kOwnAddress), 1, 2, 3, 4,
                                                  5, 6, static_cast<char>(0x80), 0x10, 0};
  if (short rc = command(api::kCmdProtectJ1939Address, client, protect, sizeof protect); rc != 0) {
    std::fprintf(stderr, "protect address: %d\n", rc);
    return 2;
  }

  Tally tally;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char message[2048];
    while (true) {
      const short n = read(client, message, sizeof message, 1);
      if (n > 0) {
        Count(tally, message, n);
      } else if (n == -api::kErrClientDisconnected) {
        return;
      } else if (!stop) {
        ++tally.errors;
        std::fprintf(stderr, "read: %d\n", n);
      } else {
        return;
      }
    }
  });

  // A request for engine hours to the engine controller twice a second.
  const char request[9] = {0x00, static_cast<char>(0xEA), 0x00, 6, static_cast<char>(kOwnAddress),
                           0x00, static_cast<char>(0xE5), static_cast<char>(0xFE), 0x00};
  int requests = 0;
  int sendErrors = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (send(client, request, sizeof request, 0, 1) == 0) {
      ++requests;
    } else {
      ++sendErrors;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // The last answer needs a moment to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  const short disconnected = disconnect(client);
  reader.join();

  int failures = 0;
  for (const auto& [pgn, period] : kPeriodsMs) {
    const int expected = seconds * 1000 / static_cast<int>(period);
    std::printf("PGN 0x%X: %d messages (about %d sent)\n", static_cast<unsigned>(pgn),
                tally.count[pgn], expected);
    if (tally.count[pgn] < expected / 2) ++failures;
  }
  std::printf("requests %d, answers %d; DM1 whole %d, broken %d; timestamps back %d; errors %d\n", requests,
              tally.answers, tally.wholeDm1, tally.brokenDm1, tally.backwards, tally.errors);
  if (tally.backwards != 0 || tally.errors != 0 || sendErrors != 0 || disconnected != 0) ++failures;
  if (requests == 0 || tally.answers != requests) ++failures;
  if (tally.wholeDm1 < seconds - 1 || tally.brokenDm1 != 0) ++failures;
  return failures == 0 ? 0 : 1;
}
