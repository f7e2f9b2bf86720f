// The whole stack as an RP1210 program meets it: VH121032 bound by name, over
// the real selector and USB driver library, the simulator serving a virtual USB
// adapter from a process of its own. Measures received J1939 frames at 8,000,
// 20,000 and 40,000 a second to one client and at 4,000 (a saturated
// 500 kbit/s bus) to 16 clients, with the loss told by each node's sequence
// counter and the CPU per message set against a pipeline of the same shape
// measured at the same time; the round trip of a blocking 8-byte send; and
// 1785-byte J1939 transfers by broadcast and by connection mode from a client
// with a protected address, on a quiet bus so that the flood does not blur the
// transport figures. Runs in a temporary Windows directory of its own.
//
// --receive_seconds=<s> sets the measured window of the receive benchmarks
// (default 1).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qbx/platform/byte_order.h"
#include "qbx/platform/counters.h"
#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"
#include "qbx/rp1210/rp1210_api.h"
#include "sim_process.h"

namespace {

namespace api = qbx::rp1210;
using namespace std::chrono_literals;

// The receive window in seconds (--receive_seconds).
double gReceiveSeconds = 1.0;
// The transfers: from the client's protected address, by connection mode to a
// recorder that answers for kPeerAddress.
constexpr std::uint8_t kOwnAddress = 0xF9;
constexpr std::uint8_t kPeerAddress = 0x20;
constexpr std::size_t kTransferBytes = api::kJ1939MaxDataLength;

// The RP1210 entry points, bound by name as a program binds them.
struct Entries {
  qbx::plat::Library library{"VH121032"};
  api::ClientConnectFn connect = library.EntryAs<api::ClientConnectFn>(api::kClientConnectName);
  api::ClientDisconnectFn disconnect =
      library.EntryAs<api::ClientDisconnectFn>(api::kClientDisconnectName);
  api::ReadMessageFn read = library.EntryAs<api::ReadMessageFn>(api::kReadMessageName);
  api::SendMessageFn send = library.EntryAs<api::SendMessageFn>(api::kSendMessageName);
  api::SendCommandFn command = library.EntryAs<api::SendCommandFn>(api::kSendCommandName);

  bool Ready() const {
    return connect != nullptr && disconnect != nullptr && read != nullptr && send != nullptr &&
           command != nullptr;
  }
};
Entries* gEntries = nullptr;
std::string gWindir;

// The vehicle a benchmark runs against: a flooded bus of `senders` nodes each
// sending one numbered 8-byte frame every millisecond, heard by `clients`
// clients; or the quiet bus of the transfers.
struct BusSetup {
  bool quiet = false;
  int senders = 8;
  int clients = 1;
  bool operator==(const BusSetup&) const = default;
};
constexpr BusSetup kQuiet{.quiet = true, .senders = 0, .clients = 1};

// The simulator with one vehicle and the clients connected to it. Benchmarks
// run in their order of registration; the vehicle changes between them.
struct Session {
  BusSetup bus;
  std::unique_ptr<qbx::e2e::SimProcess> sim;
  std::vector<short> clients;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // The clients go before the adapter they talk to.
  ~Session() {
    for (short client : clients) gEntries->disconnect(client);
  }
  short client() const { return clients.front(); }
};
std::unique_ptr<Session> gSession;

// A client of the flooded bus hears everything; one of the quiet bus holds
// kOwnAddress, which a J1939 message of more than 8 data bytes needs.
bool SetUpClient(const BusSetup& bus, short client) {
  if (!bus.quiet) {
    return gEntries->command(api::kCmdSetAllFiltersToPass, client, nullptr, 0) == 0;
  }
  char protect[api::kProtectAddressDataLength] = {static_cast<char>(kOwnAddress),
                                                  0x11,
                                                  0x22,
                                                  0x33,
                                                  0x44,
                                                  0x55,
                                                  0x66,
                                                  static_cast<char>(0x80),
                                                  0x10,
                                                  static_cast<char>(api::kProtectWaitForClaim)};
  return gEntries->command(api::kCmdProtectJ1939Address, client, protect, sizeof protect) == 0;
}

std::string WriteVehicle(const BusSetup& bus) {
  std::string text;
  char line[160];
  if (bus.quiet) {
    std::snprintf(line, sizeof line, "recorder 3 address=0x%02X\n", kPeerAddress);
    text = line;
  } else {
    for (int i = 0; i < bus.senders; ++i) {
      std::snprintf(line, sizeof line,
                    "j1939-periodic 3 pgn=0xFEF1 source=%d period=1 counter=0-3 "
                    "data=00 00 00 00 55 66 77 88\n",
                    i);
      text += line;
    }
  }
  const std::string name = bus.quiet ? "quiet.txt" : "flood" + std::to_string(bus.senders) + ".txt";
  const std::string path = qbx::plat::JoinPath(gWindir, name);
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  return path;
}

// The session of that bus, set up on first use; null (and the benchmark
// skipped) when it cannot be.
Session* Use(const BusSetup& bus, benchmark::State& state) {
  if (gSession && gSession->bus == bus) return gSession.get();
  gSession.reset();
  auto session = std::make_unique<Session>();
  session->bus = bus;
  session->sim = std::make_unique<qbx::e2e::SimProcess>(
      std::vector<std::string>{"--usb", "qbx0", "--vehicle", WriteVehicle(bus)});
  if (!session->sim->Started()) {
    state.SkipWithError("the simulator did not start");
    return nullptr;
  }
  for (int i = 0; i < bus.clients; ++i) {
    const short client = gEntries->connect(0, 1, "J1939", 0, bus.quiet ? 0 : 1 << 20, 0);
    if (api::ConnectFailed(client)) {
      state.SkipWithError(("a client cannot connect: " + std::to_string(client)).c_str());
      return nullptr;
    }
    session->clients.push_back(client);
    if (!SetUpClient(bus, client)) {
      state.SkipWithError("a client cannot be set up (filters or protected address)");
      return nullptr;
    }
  }
  gSession = std::move(session);
  return gSession.get();
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double ThreadCpuSeconds(std::thread& t) {
  clockid_t id;
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Frames the adapter itself put on the bus so far.
long AdapterFrames(Session& session) {
  return session.sim->Count("recorded qbx0 sent");
}

// How often each node of the flooded bus sent so far, by source address
// (node n of the file sends from n - 1); read without copying any history.
std::map<int, std::uint32_t> FiredBySource(Session& session) {
  std::map<int, std::uint32_t> fired;
  const std::string reply = session.sim->Command("fired qbx0");
  for (std::size_t at = reply.find(' '); at != std::string::npos; at = reply.find(' ', at + 1)) {
    const int node = std::atoi(reply.c_str() + at + 1);
    const std::size_t colon = reply.find(':', at);
    if (colon == std::string::npos) break;
    fired[node - 1] =
        static_cast<std::uint32_t>(std::strtoul(reply.c_str() + colon + 1, nullptr, 10));
  }
  return fired;
}

// One client's reading thread: blocking reads, each message's node counter
// checked against the one before it from the same node.
class CountingReader {
 public:
  static constexpr std::size_t kSourceOffset = 8;
  static constexpr std::size_t kDataOffset = 10;

  CountingReader(short client, bool timeLag) : client_(client), timeLag_(timeLag) {
    thread_ = std::thread([this] { Run(); });
  }
  ~CountingReader() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  long Delivered() const { return delivered_.load(); }
  long Overflows() const { return overflows_.load(); }
  // Messages missing between two that arrived.
  long Gaps() const { return gaps_.load(); }
  // Whether every node's counter has reached `fired` (the next expected value
  // at least that).
  bool CaughtUp(const std::map<int, std::uint32_t>& fired) {
    std::lock_guard<std::mutex> lk(m_);
    for (const auto& [source, n] : fired) {
      auto it = next_.find(source);
      if (it == next_.end() || static_cast<std::int32_t>(it->second - n) < 0) return false;
    }
    return true;
  }
  // Messages of the nodes from `from` (the counters at a moment) up to
  // `to`, not read when the drain ended: lost at the tail.
  long Missing(const std::map<int, std::uint32_t>& to) {
    std::lock_guard<std::mutex> lk(m_);
    long missing = 0;
    for (const auto& [source, n] : to) {
      auto it = next_.find(source);
      if (it == next_.end()) continue;
      const auto behind = static_cast<std::int32_t>(n - it->second);
      if (behind > 0) missing += behind;
    }
    return missing;
  }
  // Lag of delivery behind the adapter's timestamps in ms, relative to the
  // first message (the mean of the messages since the last call).
  double TakeLag() {
    std::lock_guard<std::mutex> lk(m_);
    const double mean = lagCount_ > 0 ? lagSum_ / static_cast<double>(lagCount_) : 0;
    lagSum_ = 0;
    lagCount_ = 0;
    return mean;
  }

 private:
  void Run() {
    char buffer[64];
    while (!stop_.load()) {
      const short n = gEntries->read(client_, buffer, sizeof buffer, 1);
      if (n == -api::kErrRxQueueFull) {
        ++overflows_;
        continue;
      }
      if (n <= 0) {
        if (n != 0) return;  // disconnected
        continue;
      }
      if (static_cast<std::size_t>(n) < kDataOffset + 4) continue;
      const auto* b = reinterpret_cast<const std::uint8_t*>(buffer);
      const int source = b[kSourceOffset];
      const std::uint32_t count = qbx::plat::Le32(b + kDataOffset);
      std::lock_guard<std::mutex> lk(m_);
      auto [it, first] = next_.try_emplace(source, count);
      if (!first && it->second != count) {
        const auto skipped = static_cast<std::int32_t>(count - it->second);
        if (skipped > 0) gaps_ += skipped;
      }
      it->second = count + 1;
      delivered_.fetch_add(1, std::memory_order_relaxed);
      if (timeLag_) {
        // The read format's timestamp: milliseconds of the adapter, most
        // significant byte first.
        const std::uint32_t stamp = qbx::plat::Be32(b);
        const double lag = NowMs() - static_cast<double>(stamp);
        if (!haveBase_) {
          base_ = lag;
          haveBase_ = true;
        }
        lagSum_ += lag - base_;
        ++lagCount_;
      }
    }
  }

  short client_;
  bool timeLag_;
  std::atomic<bool> stop_{false};
  std::atomic<long> delivered_{0};
  std::atomic<long> overflows_{0};
  std::atomic<long> gaps_{0};
  std::mutex m_;
  std::map<int, std::uint32_t> next_;
  bool haveBase_ = false;
  double base_ = 0;
  double lagSum_ = 0;
  long lagCount_ = 0;
  std::thread thread_;
};

// The reference: a pipeline of the stack's shape measured beside it. A writer
// (the adapter's side, not counted) sends `senders` packets of a mailbox
// frame's size every millisecond over a Unix socket; a reader receives each
// and hands it to each of `clients` consumer threads, which take them one by
// one. CPU counted: the reader's and the consumers'.
class ReferencePipeline {
 public:
  ReferencePipeline(int senders, int clients) : senders_(senders), queues_(clients) {
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_) != 0) return;
    writer_ = std::thread([this] { Write(); });
    reader_ = std::thread([this] { Read(); });
    for (auto& q : queues_) q.thread = std::thread([this, &q] { Consume(q); });
  }
  ~ReferencePipeline() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    // The writer's end closed: the reader sees the end of the connection.
    if (fds_[0] >= 0) ::shutdown(fds_[0], SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    for (auto& q : queues_) {
      {
        std::lock_guard<std::mutex> lk(q.m);
        q.stop = true;
      }
      q.cv.notify_all();
      if (q.thread.joinable()) q.thread.join();
    }
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  double CpuSeconds() {
    double cpu = ThreadCpuSeconds(reader_);
    for (auto& q : queues_) cpu += ThreadCpuSeconds(q.thread);
    return cpu;
  }
  double WriterCpuSeconds() { return ThreadCpuSeconds(writer_); }
  long Consumed() const {
    long n = 0;
    for (const auto& q : queues_) n += q.consumed.load();
    return n;
  }

 private:
  static constexpr std::size_t kFrameSize = 24;
  struct Queue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::array<std::uint8_t, kFrameSize>> items;
    bool stop = false;
    std::atomic<long> consumed{0};
    std::thread thread;
  };

  void Write() {
    std::uint8_t frame[kFrameSize] = {0x80, kFrameSize - 2, 0, 0x04};
    auto due = std::chrono::steady_clock::now();
    std::uint32_t n = 0;
    while (!stop_.load()) {
      due += 1ms;
      std::this_thread::sleep_until(due);
      for (int i = 0; i < senders_; ++i, ++n) {
        std::memcpy(frame + 8, &n, sizeof n);
        if (::send(fds_[1], frame, sizeof frame, MSG_NOSIGNAL) < 0) return;
      }
    }
    ::shutdown(fds_[1], SHUT_WR);
  }
  void Read() {
    std::array<std::uint8_t, kFrameSize> frame{};
    for (;;) {
      const ssize_t got = ::recv(fds_[0], frame.data(), frame.size(), 0);
      if (got <= 0) return;
      for (auto& q : queues_) {
        {
          std::lock_guard<std::mutex> lk(q.m);
          q.items.push_back(frame);
        }
        q.cv.notify_one();
      }
    }
  }
  void Consume(Queue& q) {
    std::unique_lock<std::mutex> lk(q.m);
    for (;;) {
      q.cv.wait(lk, [&] { return q.stop || !q.items.empty(); });
      if (q.items.empty()) return;
      volatile std::uint8_t sink = q.items.front()[8];
      (void)sink;
      q.items.pop_front();
      q.consumed.fetch_add(1, std::memory_order_relaxed);
    }
  }

  int senders_;
  int fds_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread writer_;
  std::thread reader_;
  std::deque<Queue> queues_;
};

// One window of gReceiveSeconds on a bus of state.range(0) nodes (thousands
// of messages a second) heard by state.range(1) clients, each reading with
// blocking reads on a thread of its own. lost: messages the node counters
// show missing at the clients, over the whole run, after a drain of what the
// nodes had sent by the window's end. cpu_us/msg: process CPU per delivery in
// the window, the reference's own threads taken out; ratio: that over the
// reference's CPU per consumed message in the same window; ratio_median: the
// median of that ratio over the window's slices (tenths, at most a second).
void BM_ReceiveThroughput(benchmark::State& state) {
  const BusSetup bus{.senders = static_cast<int>(state.range(0)),
                     .clients = static_cast<int>(state.range(1))};
  Session* session = Use(bus, state);
  if (session == nullptr) return;
  const std::uint64_t ringDropsBefore = qbx::plat::ReadProcessCounter(qbx::plat::kUsbRingDrops);
  const std::uint64_t ringWaitsBefore = qbx::plat::ReadProcessCounter(qbx::plat::kUsbRingWaits);
  const std::uint64_t queueDropsBefore =
      qbx::plat::ReadProcessCounter(qbx::plat::kClientQueueDrops);
  std::vector<std::unique_ptr<CountingReader>> readers;
  for (std::size_t i = 0; i < session->clients.size(); ++i) {
    readers.push_back(std::make_unique<CountingReader>(session->clients[i], i == 0));
  }
  const auto delivered = [&] {
    long n = 0;
    for (auto& r : readers) n += r->Delivered();
    return n;
  };
  double lagStart = 0;
  double lagEnd = 0;
  for (auto _ : state) {
    ReferencePipeline reference(bus.senders, bus.clients);
    // Both pipelines settle first.
    std::this_thread::sleep_for(500ms);
    readers.front()->TakeLag();
    const auto firedBefore = FiredBySource(*session);
    const long deliveredBefore = delivered();
    const long referenceBefore = reference.Consumed();
    const double referenceCpuBefore = reference.CpuSeconds() + reference.WriterCpuSeconds();
    const double referenceOwnBefore = reference.CpuSeconds();
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto window = std::chrono::duration<double>(gReceiveSeconds);
    // The window in slices of a tenth (at most a second); each slice's ratio
    // too, whose median a burst of load on a shared machine moves less.
    const auto slice = std::min<std::chrono::duration<double>>(window / 10, 1s);
    const int slices = std::max(1, static_cast<int>(window / slice + 0.5));
    std::vector<double> sliceRatios;
    double sliceCpu = cpuBefore;
    double sliceRefAll = referenceCpuBefore;
    double sliceRefOwn = referenceOwnBefore;
    long sliceGot = deliveredBefore;
    long sliceRefGot = referenceBefore;
    for (int k = 1; k <= slices; ++k) {
      if (k == slices) readers.front()->TakeLag();
      std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                k == slices ? window : slice * k));
      if (k == 1) lagStart = readers.front()->TakeLag();
      const double cpuNow = ProcessCpuSeconds();
      const double refAllNow = reference.CpuSeconds() + reference.WriterCpuSeconds();
      const double refOwnNow = reference.CpuSeconds();
      const long gotNow = delivered();
      const long refGotNow = reference.Consumed();
      if (gotNow > sliceGot && refGotNow > sliceRefGot && refOwnNow > sliceRefOwn) {
        const double stack = (cpuNow - sliceCpu) - (refAllNow - sliceRefAll);
        const double refPerMsg =
            (refOwnNow - sliceRefOwn) / static_cast<double>(refGotNow - sliceRefGot);
        sliceRatios.push_back(stack / static_cast<double>(gotNow - sliceGot) / refPerMsg);
      }
      sliceCpu = cpuNow;
      sliceRefAll = refAllNow;
      sliceRefOwn = refOwnNow;
      sliceGot = gotNow;
      sliceRefGot = refGotNow;
    }
    lagEnd = readers.front()->TakeLag();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long got = delivered() - deliveredBefore;
    const long referenceGot = reference.Consumed() - referenceBefore;
    const double referenceAll =
        reference.CpuSeconds() + reference.WriterCpuSeconds() - referenceCpuBefore;
    const double referenceOwn = reference.CpuSeconds() - referenceOwnBefore;
    const auto firedAfter = FiredBySource(*session);
    state.SetIterationTime(elapsed);

    // What the nodes sent by the window's end reaches every client, or it
    // is lost.
    qbx::e2e::Eventually(
        [&] {
          return std::all_of(readers.begin(), readers.end(),
                             [&](auto& r) { return r->CaughtUp(firedAfter); });
        },
        5s);
    long lost = 0;
    long overflows = 0;
    for (auto& r : readers) {
      lost += r->Gaps() + r->Missing(firedAfter);
      overflows += r->Overflows();
    }
    long offered = 0;
    for (const auto& [source, n] : firedAfter) {
      auto it = firedBefore.find(source);
      if (it != firedBefore.end()) offered += static_cast<long>(n - it->second);
    }
    const double stackCpu = cpu - referenceAll;
    const double usPerMsg = got > 0 ? stackCpu * 1e6 / static_cast<double>(got) : 0;
    const double refUsPerMsg =
        referenceGot > 0 ? referenceOwn * 1e6 / static_cast<double>(referenceGot) : 0;
    state.counters["offered/s"] = static_cast<double>(offered) / elapsed;
    state.counters["delivered/s"] = static_cast<double>(got) / elapsed;
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["overflows"] = static_cast<double>(overflows);
    state.counters["cpu_us/msg"] = usPerMsg;
    state.counters["ref_us/msg"] = refUsPerMsg;
    state.counters["ratio"] = refUsPerMsg > 0 ? usPerMsg / refUsPerMsg : 0;
    if (!sliceRatios.empty()) {
      std::nth_element(sliceRatios.begin(), sliceRatios.begin() + sliceRatios.size() / 2,
                       sliceRatios.end());
      state.counters["ratio_median"] = sliceRatios[sliceRatios.size() / 2];
    }
    state.counters["backlog_ms"] = lagEnd - lagStart;
  }
  for (auto& r : readers) r->Stop();
  state.counters["ring_drops"] = static_cast<double>(
      qbx::plat::ReadProcessCounter(qbx::plat::kUsbRingDrops) - ringDropsBefore);
  state.counters["ring_waits"] = static_cast<double>(
      qbx::plat::ReadProcessCounter(qbx::plat::kUsbRingWaits) - ringWaitsBefore);
  state.counters["queue_drops"] = static_cast<double>(
      qbx::plat::ReadProcessCounter(qbx::plat::kClientQueueDrops) - queueDropsBefore);
}
BENCHMARK(BM_ReceiveThroughput)
    ->ArgNames({"kmsg/s", "clients"})
    ->Args({8, 1})
    ->Args({20, 1})
    ->Args({40, 1})
    ->Args({4, 16})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_BlockingSendRoundTrip(benchmark::State& state) {
  Session* session = Use(BusSetup{}, state);
  if (session == nullptr) return;
  // PGN 0xFF00 from 0xF9, priority 6, eight data bytes.
  const char message[14] = {0x00,
                            static_cast<char>(0xFF),
                            0x00,
                            6,
                            static_cast<char>(0xF9),
                            static_cast<char>(0xFF),
                            1,
                            2,
                            3,
                            4,
                            5,
                            6,
                            7,
                            8};
  std::vector<double> took;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (gEntries->send(session->client(), message, sizeof message, 0, 1) != 0) {
      state.SkipWithError("the send failed");
      break;
    }
    took.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  if (took.empty()) return;
  std::sort(took.begin(), took.end());
  state.counters["median_us"] = took[took.size() / 2];
  state.counters["p99_us"] = took[std::min(took.size() - 1, took.size() * 99 / 100)];
}
BENCHMARK(BM_BlockingSendRoundTrip)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);

std::string Hex(const std::vector<char>& bytes, std::size_t from) {
  std::string out;
  char b[4];
  for (std::size_t i = from; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(static_cast<std::uint8_t>(bytes[i])));
    out += b;
  }
  return out;
}

// One blocking send of 1785 bytes per iteration, timed alone in real time; the
// recorder's copy is checked afterwards through the control socket.
//
// The pacing to compare the figures with (J1939-21): a BAM leaves at least
// 50 ms (at most 200 ms) between its packets, so its 255 data packets take at
// least 12.7 s whatever the stack does; the adapter's gap comes from the
// fast-transport record the library sends, and ms/packet shows it. Connection
// mode has no minimum gap: the receiver's CTS windows (16 packets here) pace
// it. The simulated bus gives frames no bit time, so this figure is the stack's
// alone; a real 250 kbit/s bus needs about 140 ms for the session's 273 frames.
void Transfer(benchmark::State& state, bool broadcast) {
  Session* session = Use(kQuiet, state);
  if (session == nullptr) return;
  const std::uint32_t pgn = broadcast ? 0xFF10 : 0xEF00;
  std::vector<char> message(api::kJ1939TxHeaderLength + kTransferBytes);
  message[api::kJ1939TxPgnOffset] = static_cast<char>(pgn & 0xFF);
  message[api::kJ1939TxPgnOffset + 1] = static_cast<char>((pgn >> 8) & 0xFF);
  message[api::kJ1939TxPgnOffset + 2] = static_cast<char>((pgn >> 16) & 0xFF);
  message[api::kJ1939TxHowPriorityOffset] =
      static_cast<char>((broadcast ? api::kJ1939HowBroadcast : 0) | 6);
  message[api::kJ1939TxSourceOffset] = static_cast<char>(kOwnAddress);
  message[api::kJ1939TxDestinationOffset] =
      static_cast<char>(broadcast ? api::kJ1939GlobalAddress : kPeerAddress);
  char kind[32];
  std::snprintf(kind, sizeof kind, " kind=%s dest=%u data=", broadcast ? "bam" : "cm",
                static_cast<unsigned>(broadcast ? api::kJ1939GlobalAddress : kPeerAddress));

  double seconds = 0;
  long packets = 0;
  long transfers = 0;
  for (auto _ : state) {
    // Data of its own per transfer, so an earlier copy cannot pass the check.
    for (std::size_t i = 0; i < kTransferBytes; ++i) {
      message[api::kJ1939TxHeaderLength + i] = static_cast<char>(i * 7 + transfers * 13);
    }
    const long framesBefore = AdapterFrames(*session);
    const int wholeBefore = session->sim->Count("reassembled qbx0");
    const auto start = std::chrono::steady_clock::now();
    const short rc =
        gEntries->send(session->client(), message.data(), static_cast<short>(message.size()), 0, 1);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took);
    if (rc != 0) {
      state.SkipWithError(("the send failed: " + std::to_string(rc)).c_str());
      break;
    }
    const std::string expected = kind + Hex(message, api::kJ1939TxHeaderLength);
    const bool whole = qbx::e2e::Eventually(
        [&] {
          return session->sim->Count("reassembled qbx0") == wholeBefore + 1 &&
                 session->sim->Command("reassembled qbx0").ends_with(expected);
        },
        1s);
    if (!whole) {
      const std::string what = "the node did not get the message whole: " +
                               session->sim->Command("reassembled qbx0").substr(0, 80);
      state.SkipWithError(what.c_str());
      break;
    }
    seconds += took;
    packets += AdapterFrames(*session) - framesBefore;
    ++transfers;
  }
  if (transfers == 0 || seconds <= 0) return;
  state.counters["bytes/s"] =
      static_cast<double>(kTransferBytes) * static_cast<double>(transfers) / seconds;
  state.counters["packets"] = static_cast<double>(packets) / static_cast<double>(transfers);
  state.counters["ms/packet"] = packets > 0 ? seconds * 1e3 / static_cast<double>(packets) : 0;
}

void BM_J1939BamTransfer(benchmark::State& state) {
  Transfer(state, true);
}
BENCHMARK(BM_J1939BamTransfer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_J1939ConnectionModeTransfer(benchmark::State& state) {
  Transfer(state, false);
}
BENCHMARK(BM_J1939ConnectionModeTransfer)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--receive_seconds=", 0) == 0) {
      gReceiveSeconds = std::max(0.2, std::atof(arg.c_str() + 18));
    } else {
      std::fprintf(stderr, "rp1210 bench: unknown argument %s\n", arg.c_str());
      return 1;
    }
  }
  char dir[] = "/tmp/qbxr.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  setenv("WINDIR", dir, 1);
  gWindir = dir;
  auto write = [&](const char* name, const std::string& text) {
    if (FILE* f = std::fopen(qbx::plat::JoinPath(gWindir, name).c_str(), "w")) {
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
  };
  write("RP121032.INI", "[RP1210Support]\nAPIImplementations=VH121032\n");
  write("VH121032.INI",
        "[VendorInformation]\nName=QBX\nMessageString=QBX_RP1210_MESSAGE\nErrorString=QBX_RP1210_"
        "ERROR\n"
        "Protocols=1\nDevices=1\n"
        "[ProtocolInformation1]\nProtocolString=J1939\nProtocolDescription=SAE J1939\n"
        "ProtocolParams=Baud=250,FAST_TRANSPORT\nDevices=1\n"
        "[DeviceInformation1]\nDeviceName=QBX USB\nDeviceDescription=QBX USB\nDeviceParams=USB\n"
        "[Heartbeat]\nHeartbeatFlag=0\n");
  write("VH_QBX32.ini", "[QBXInformation1]\nQBXParams=USB\n");
  int rc = 0;
  {
    Entries entries;
    if (!entries.Ready()) {
      std::fprintf(stderr, "rp1210 bench: no stack: %s\n", qbx::plat::LastLoadError().c_str());
      rc = 1;
    } else {
      gEntries = &entries;
      benchmark::RunSpecifiedBenchmarks();
      gSession.reset();
      gEntries = nullptr;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  benchmark::Shutdown();
  return rc;
}
