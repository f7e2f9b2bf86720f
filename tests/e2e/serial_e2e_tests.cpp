// The serial driver libraries end to end: QBXM32 loaded by name opens two
// adapters of "VH_QBX32.ini", one on a COM port with "/H" (the RTS/CTS library)
// and one without (the DSR/DTR library), each served by the adapter simulator
// from a process of its own on a virtual serial port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qbx/driver/driver_exports.h"
#include "qbx/driver/status.h"
#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"
#include "qbx/selector/selector_exports.h"
#include "qbx/selector/selector_status.h"
#include "sim_process.h"

namespace qbx::e2e {
namespace {

namespace drv = qbx::driver;
namespace ex = qbx::driver::exports;
using namespace std::chrono_literals;

constexpr const char* kVersion = "Varnholt,10.01,5.0.0,3.02.04,BUF32768";

// PC frame codes the adapter counts.
constexpr int kInitDataLinkCode = 0x01;
constexpr int kCheckDataLinkCode = 0x20;
constexpr int kReceiveLoadCode = 0x42;

// Adapter 1 on COM3 with RTS/CTS, adapter 2 on COM4 with DSR/DTR.
bool WriteAdapterIni() {
  const std::string path = plat::JoinPath(plat::WindowsDirectory(), "VH_QBX32.ini");
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fputs("[QBXInformation1]\nQBXParams=COM3,/H,B115200\n"
             "[QBXInformation2]\nQBXParams=COM4,B57600\n",
             f);
  return std::fclose(f) == 0;
}

int Frames(SimProcess& sim, const std::string& port, int code) {
  const std::string reply = sim.Command("frames " + port + " " + std::to_string(code));
  if (reply.rfind("ok ", 0) != 0) return -1;
  return std::stoi(reply.substr(3));
}

bool PortOpen(SimProcess& sim, const std::string& port) {
  return sim.Command("list").find(port + ":serial:attached:open") != std::string::npos;
}

template <typename Fn>
Fn* Bind(const plat::Library& library, const char* name, std::string& missing) {
  auto* fn = library.EntryAs<Fn*>(name);
  if (fn == nullptr) missing += std::string(" ") + name;
  return fn;
}

struct SerialEntry {
  std::int16_t adapterNumber;
  const char* port;
};

TEST(SerialEndToEnd, MultipleAdapterSelectorOpensBothLineDisciplines) {
  ASSERT_TRUE(WriteAdapterIni());
  SimProcess sim({"--serial", "COM3:rts", "--serial", "COM4:dsr"});
  ASSERT_TRUE(sim.Started());

  plat::Library library("QBXM32.DLL");
  ASSERT_TRUE(library) << plat::LastLoadError();
  std::string missing;
  auto* initQbx = Bind<selector::exports::InitQBX>(library, "InitQBX", missing);
  auto* restoreQbx = Bind<selector::exports::RestoreQBX>(library, "RestoreQBX", missing);
  auto* check = Bind<ex::CheckDataLink>(library, "CheckDataLink", missing);
  auto* initDataLink = Bind<ex::InitDataLink>(library, "InitDataLink", missing);
  auto* loadMailBox = Bind<ex::LoadMailBox>(library, "LoadMailBox", missing);
  ASSERT_TRUE(missing.empty()) << missing;

  const SerialEntry entries[] = {{1, "COM3"}, {2, "COM4"}};
  std::uint16_t handles[2] = {};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(entries[i].port);
    ASSERT_EQ(initQbx(&handles[i], entries[i].adapterNumber), drv::kSuccess);
    EXPECT_TRUE(Eventually([&] { return PortOpen(sim, entries[i].port); })) << sim.Command("list");
  }
  EXPECT_NE(handles[0], handles[1]);

  // Both links at once: each call reaches its own adapter as its frame.
  for (int i = 0; i < 2; ++i) {
    const std::string port = entries[i].port;
    SCOPED_TRACE(port);
    const std::uint16_t handle = handles[i];
    const int checksBefore = Frames(sim, port, kCheckDataLinkCode);
    ASSERT_GE(checksBefore, 0);
    char text[128] = "";
    ASSERT_EQ(check(handle, text), drv::kSuccess);
    EXPECT_STREQ(text, kVersion);
    EXPECT_GT(Frames(sim, port, kCheckDataLinkCode), checksBefore);

    const int initsBefore = Frames(sim, port, kInitDataLinkCode);
    drv::DataLinkRecord init{};
    init.linkType = 3;  // J1939
    init.parameters[0] = 0x41;
    init.parameters[1] = 0x58;
    ASSERT_EQ(initDataLink(handle, &init), drv::kSuccess);
    EXPECT_EQ(Frames(sim, port, kInitDataLinkCode), initsBefore + 1);

    const int loadsBefore = Frames(sim, port, kReceiveLoadCode);
    drv::MailBoxBlock rx{};
    rx.linkType = 3;
    rx.kind = 1;
    rx.identifierWidth = 29;
    rx.identifier = 0xFEF100;
    rx.mask = 0x3FFFF00;
    rx.length = 8;
    ASSERT_EQ(loadMailBox(handle, &rx), drv::kSuccess);
    // Copied out first: the block is packed, so its pointer field is unaligned.
    drv::MailBoxRecord* const record = rx.record;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->linkType, 3);
    EXPECT_EQ(Frames(sim, port, kReceiveLoadCode), loadsBefore + 1);
  }

  // Closing one leaves the other working; the last close unloads the drivers.
  EXPECT_EQ(restoreQbx(handles[0]), drv::kSuccess);
  EXPECT_TRUE(Eventually([&] { return !PortOpen(sim, "COM3"); })) << sim.Command("list");
  char text[128] = "";
  EXPECT_EQ(check(handles[0], text), selector::kNoEntry);
  EXPECT_EQ(check(handles[1], text), drv::kSuccess);
  EXPECT_EQ(restoreQbx(handles[1]), drv::kSuccess);
  EXPECT_TRUE(Eventually([&] { return !PortOpen(sim, "COM4"); })) << sim.Command("list");
  EXPECT_EQ(check(handles[1], text), selector::kNoEntry);
  EXPECT_EQ(sim.Stop(), 0);
}

}  // namespace
}  // namespace qbx::e2e
