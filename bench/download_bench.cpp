// Timing of whole firmware downloads through the download libraries against
// the simulator as a process of its own: a dense image in the 240-byte
// read-back layout and in the 512-byte checksum layout over the virtual USB
// device, and the 240-byte layout over the virtual cable at 115200. Prints the
// time measured, its floor, and the difference. The floor is the loader
// protocol's fixed waits plus, per block, over USB the block's waits and over
// the cable the line time of the block's bytes (its waits overlap that). Run
// by hand: qbx_download_bench [<image bytes from 0x8000>]
// (default: the whole flash).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qbx/platform/library.h"
#include "qbx/platform/message_box.h"
#include "sim_process.h"

namespace {

using InitializeFn = int(std::int16_t, void (*)(int));
using BeginFn = int(const char*, const char*);

void OnProgress(int) {}

class YesPresenter : public qbx::plat::MessageBoxPresenter {
 public:
  int Show(const qbx::plat::MessageBoxRequest& r) override {
    const unsigned b = r.type & qbx::plat::kMbTypeMask;
    return b == qbx::plat::kMbYesNo || b == qbx::plat::kMbYesNoCancel ? qbx::plat::kIdYes
                                                                      : qbx::plat::kIdOk;
  }
};

struct Run {
  const char* name;
  const char* library;
  std::vector<std::string> sim;
  std::int16_t port;
  const char* identity;  // the file's
  unsigned block;
  double blockWaitMs;  // per block, the waits that do not overlap its line time
  unsigned baud;       // over the cable: the line's speed (8N1); 0 over USB
  unsigned stampAt;
  double fixedMs;  // the waits outside the blocks
};

// Fixed waits of one download outside the blocks: connection, reopen, erase,
// loader checks (about 20 s).
constexpr double kFixedMs = 20000;
// Over the cable an empty drain lasts its whole total time-out (1 ms a byte plus
// 100 ms) instead of 100 ms: the identification and loader-entry drains of about
// 1 KB, five empty 1 KB drains in each of the two loader-input flushes, the first
// drains of the loader check, ten 200-byte drains of the erase, and the baud
// change's pause add about 17.9 s.
constexpr double kSerialDrainsMs = 17900;

// The bytes one block of the read-back layout puts on the line: the write
// command (':', the word count in 2 hex digits, the address in 8, 2 per byte,
// CR) and its 12-byte answer, then the read command (12 bytes) and its answer
// (12 bytes and 4 hex digits per word). A write returns once the bytes are
// handed over, so the waits after it (10 ms before looking for the answer,
// 10 ms before reading the read-back) pass while the bytes are on the line.
double ReadBackLineBytes(unsigned block) {
  const unsigned words = (block + 1) / 2;
  return (12.0 + 2.0 * block) + 12.0 + 12.0 + (12.0 + 4.0 * words);
}

// The floor of one block: its waits that the line does not cover, and its
// bytes at the line's speed (10 bits a byte).
double BlockFloorMs(unsigned block, double waitMs, unsigned baud) {
  return waitMs + (baud > 0 ? ReadBackLineBytes(block) * 10.0 * 1000.0 / baud : 0.0);
}

bool MakeImage(const std::string& dir, const std::string& identity, unsigned bytes,
               unsigned limit) {
  std::ofstream(dir + "/id.bin", std::ios::binary) << identity << '\0';
  const unsigned end = std::min(0x8000u + bytes, limit);
  char args[512];
  std::snprintf(args, sizeof args,
                "cd '%s' && srec_cat -generate 0x8000 0x%X -repeat-data 0x12 0x34 0x56 0x78 "
                "-exclude 0x20000 0x20040 id.bin -binary -offset 0x20000 -o fw.s19 -motorola "
                "-address-length=3 -execution-start-address=0x8000 2>/dev/null",
                dir.c_str(), end);
  return std::system(args) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned bytes =
      argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 0)) : 0x80000u - 0x8000u;
  qbx::plat::SetMessageBoxPresenter(std::make_shared<YesPresenter>());
  const std::vector<Run> runs = {
      {"usb 240 read-back",
       "ZP_U2K",
       {"--usb", "qbx0", "--version", "Varnholt,,4.10.0,3.01.07,BUF8192"},
       0,
       "Varnholt,,4.10,3.02.04,",
       240,
       60,
       0,
       0x7FF00,
       kFixedMs},
      {"usb 512 checksum",
       "ZP_U2K",
       {"--usb", "qbx0", "--version", "Varnholt,,5.0.0,3.02.04,BUF32768"},
       0,
       "Varnholt,,5.0,3.10.0,",
       512,
       200,
       0,
       0x3DE00,
       kFixedMs},
      {"serial 240 at 115200",
       "ZP_H",
       {"--serial", "COM3:rts", "--pace", "--version", "Varnholt,,4.10.0,3.01.07,BUF8192"},
       3,
       "Varnholt,,4.10,3.02.04,",
       240,
       0,
       115200,
       0x7FF00,
       kFixedMs + kSerialDrainsMs},
  };
  std::printf("%-22s %10s %10s %10s %8s\n", "run", "measured s", "floor s", "above s", "above %");
  for (const Run& run : runs) {
    char dir[] = "/tmp/qbxd.XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    setenv("WINDIR", dir, 1);
    std::filesystem::current_path(dir);
    if (!MakeImage(dir, run.identity, bytes, run.stampAt)) {
      std::fprintf(stderr, "srec_cat failed (package srecord)\n");
      return 1;
    }
    auto sim = std::make_unique<qbx::e2e::SimProcess>(run.sim);
    qbx::plat::Library lib(run.library);
    auto* init = lib.EntryAs<InitializeFn*>("InitializeCommunication");
    auto* begin = lib.EntryAs<BeginFn*>("BeginDownload");
    if (!sim->Started() || init == nullptr || begin == nullptr) {
      std::fprintf(stderr, "%s: cannot start\n", run.name);
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    int result = init(run.port, OnProgress);
    if (result == 0) result = begin((std::string(dir) + "/fw.s19").c_str(), "");
    const double measured =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const unsigned span = std::min(0x8000u + bytes, run.stampAt) - 0x8000u;
    const double blocks = (span + run.block - 1) / run.block + 1;  // and the stamp
    const double floor =
        (run.fixedMs + blocks * BlockFloorMs(run.block, run.blockWaitMs, run.baud)) / 1000.0;
    std::printf("%-22s %10.1f %10.1f %10.1f %7.1f%%%s\n", run.name, measured, floor,
                measured - floor, 100.0 * (measured - floor) / floor,
                result == 0 ? "" : "  (download failed)");
    std::fflush(stdout);
    sim.reset();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
  }
  return 0;
}
