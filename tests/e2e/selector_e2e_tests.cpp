// The selector libraries end to end: QBXM32 and QBX32 loaded by name as an
// application loads them, each opening adapter 1 of "VH_QBX32.ini" (a USB entry)
// through the USB driver library it loads itself, with the adapter simulator
// serving that adapter from a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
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

constexpr std::uint16_t kUsbTag = 0x1000;

bool WriteAdapterIni() {
  const std::string path = plat::JoinPath(plat::WindowsDirectory(), "VH_QBX32.ini");
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fputs("[QBXInformation1]\nQBXParams=USB\n", f);
  return std::fclose(f) == 0;
}

bool LinkOpen(SimProcess& sim) {
  return sim.Command("list").find("qbx0:usb:attached:open") != std::string::npos;
}

template <typename Fn>
Fn* Bind(const plat::Library& library, const char* name, std::string& missing) {
  auto* fn = library.EntryAs<Fn*>(name);
  if (fn == nullptr) missing += std::string(" ") + name;
  return fn;
}

void NoCallback(drv::MailBoxRecordExt*) {}

// The forwarded calls of one open adapter, whichever selector carries them.
struct Forwarded {
  std::function<std::int32_t(char*)> checkDataLink;
  std::function<std::int32_t(drv::DataLinkRecord*)> initDataLink;
  std::function<std::int32_t(drv::DataLinkRecordExt*)> initDataLinkExt;
  std::function<std::int32_t(drv::MailBoxBlock*)> loadMailBox;
  std::function<std::int32_t(drv::MailBoxBlockExt*)> loadMailBoxExt;
};

// Each call must reach the adapter as its frame and answer what the adapter
// answered: the version text, and the loaded records written back into the
// caller's blocks.
void ExpectCallsReachTheAdapter(SimProcess& sim, const Forwarded& link) {
  const int checksBefore = Frames(sim, "qbx0", kCheckDataLinkCode);
  ASSERT_GE(checksBefore, 0);
  char text[128] = "";
  ASSERT_EQ(link.checkDataLink(text), drv::kSuccess);
  EXPECT_STREQ(text, kSimVersion);
  EXPECT_GT(Frames(sim, "qbx0", kCheckDataLinkCode), checksBefore);

  const int initsBefore = Frames(sim, "qbx0", kInitDataLinkCode);
  drv::DataLinkRecord init = J1939DataLink();
  ASSERT_EQ(link.initDataLink(&init), drv::kSuccess);
  drv::DataLinkRecordExt initExt{};
  initExt.linkType = 9;  // Ext CAN
  initExt.parameters[0] = 0x41;
  initExt.parameters[1] = 0x58;
  ASSERT_EQ(link.initDataLinkExt(&initExt), drv::kSuccess);
  EXPECT_EQ(Frames(sim, "qbx0", kInitDataLinkCode), initsBefore + 2);

  const int loadsBefore = Frames(sim, "qbx0", kReceiveLoadCode);
  drv::MailBoxBlock rx = Fef1ReceiveBlock();
  ASSERT_EQ(link.loadMailBox(&rx), drv::kSuccess);
  // Copied out first: the block is packed, so its pointer field is unaligned.
  drv::MailBoxRecord* const record = rx.record;
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->linkType, 3);

  drv::MailBoxBlockExt rxExt{};
  rxExt.linkType = 9;
  rxExt.kind = 1;
  rxExt.identifierWidth = 29;
  rxExt.identifier = 0x18FEF100;
  rxExt.mask = 0x1FFFFF00;
  rxExt.dataCallback = NoCallback;
  rxExt.length = 8;
  ASSERT_EQ(link.loadMailBoxExt(&rxExt), drv::kSuccess);
  drv::MailBoxRecordExt* const recordExt = rxExt.record;
  ASSERT_NE(recordExt, nullptr);
  EXPECT_EQ(recordExt->linkType, 9);
  EXPECT_EQ(Frames(sim, "qbx0", kReceiveLoadCode), loadsBefore + 2);
}

class SelectorEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteAdapterIni());
    sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--usb", "qbx0"});
    ASSERT_TRUE(sim_->Started());
  }
  void TearDown() override {
    if (sim_) {
      EXPECT_EQ(sim_->Stop(), 0);
    }
  }
  std::unique_ptr<SimProcess> sim_;
};

TEST_F(SelectorEndToEnd, MultipleAdapterSelectorForwardsToTheUsbDriver) {
  plat::Library library("QBXM32.DLL");
  ASSERT_TRUE(library) << plat::LastLoadError();
  std::string missing;
  auto* initQbx = Bind<selector::exports::InitQBX>(library, "InitQBX", missing);
  auto* restoreQbx = Bind<selector::exports::RestoreQBX>(library, "RestoreQBX", missing);
  auto* check = Bind<ex::CheckDataLink>(library, "CheckDataLink", missing);
  auto* initDataLink = Bind<ex::InitDataLink>(library, "InitDataLink", missing);
  auto* initDataLinkExt = Bind<ex::InitDataLinkExt>(library, "InitDataLinkExt", missing);
  auto* loadMailBox = Bind<ex::LoadMailBox>(library, "LoadMailBox", missing);
  auto* loadMailBoxExt = Bind<ex::LoadMailBoxExt>(library, "LoadMailBoxExt", missing);
  ASSERT_TRUE(missing.empty()) << missing;

  std::uint16_t handle = 0;
  ASSERT_EQ(initQbx(&handle, 1), drv::kSuccess);
  EXPECT_EQ(handle & 0xF000, kUsbTag);
  EXPECT_TRUE(Eventually([&] { return LinkOpen(*sim_); })) << sim_->Command("list");

  Forwarded link;
  link.checkDataLink = [&](char* text) { return check(handle, text); };
  link.initDataLink = [&](drv::DataLinkRecord* r) { return initDataLink(handle, r); };
  link.initDataLinkExt = [&](drv::DataLinkRecordExt* r) { return initDataLinkExt(handle, r); };
  link.loadMailBox = [&](drv::MailBoxBlock* b) { return loadMailBox(handle, b); };
  link.loadMailBoxExt = [&](drv::MailBoxBlockExt* b) { return loadMailBoxExt(handle, b); };
  ExpectCallsReachTheAdapter(*sim_, link);

  // The last close ends the driver's link and unloads the driver: the
  // forwarders have nothing left to call.
  EXPECT_EQ(restoreQbx(handle), drv::kSuccess);
  EXPECT_TRUE(Eventually([&] { return !LinkOpen(*sim_); })) << sim_->Command("list");
  char text[128] = "";
  EXPECT_EQ(check(handle, text), selector::kNoEntry);
}

TEST_F(SelectorEndToEnd, SingleAdapterSelectorForwardsToTheUsbDriver) {
  namespace single = selector::exports::single;
  plat::Library library("QBX32.DLL");
  ASSERT_TRUE(library) << plat::LastLoadError();
  std::string missing;
  auto* initQbx = Bind<single::InitQBX>(library, "InitQBX", missing);
  auto* restoreQbx = Bind<single::RestoreQBX>(library, "RestoreQBX", missing);
  auto* check = Bind<std::int32_t(char*)>(library, "CheckDataLink", missing);
  auto* initDataLink = Bind<std::int32_t(drv::DataLinkRecord*)>(library, "InitDataLink", missing);
  auto* initDataLinkExt =
      Bind<std::int32_t(drv::DataLinkRecordExt*)>(library, "InitDataLinkExt", missing);
  auto* loadMailBox = Bind<std::int32_t(drv::MailBoxBlock*)>(library, "LoadMailBox", missing);
  auto* loadMailBoxExt =
      Bind<std::int32_t(drv::MailBoxBlockExt*)>(library, "LoadMailBoxExt", missing);
  ASSERT_TRUE(missing.empty()) << missing;

  ASSERT_EQ(initQbx(1), drv::kSuccess);
  EXPECT_TRUE(Eventually([&] { return LinkOpen(*sim_); })) << sim_->Command("list");

  Forwarded link;
  link.checkDataLink = check;
  link.initDataLink = initDataLink;
  link.initDataLinkExt = initDataLinkExt;
  link.loadMailBox = loadMailBox;
  link.loadMailBoxExt = loadMailBoxExt;
  ExpectCallsReachTheAdapter(*sim_, link);

  EXPECT_EQ(restoreQbx(), drv::kSuccess);
  EXPECT_TRUE(Eventually([&] { return !LinkOpen(*sim_); })) << sim_->Command("list");
  char text[128] = "";
  EXPECT_EQ(check(text), selector::kNoEntry);
}

}  // namespace
}  // namespace qbx::e2e
