// The serial library's connection step against the simulator's serial adapter
// in-process, on a scaled clock: plain and framed identification, an adapter
// already in its loader, the retry pattern, old and foreign adapters, the
// industrial kind, and the loader speed step.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qbx/firmware/download_engine.h"
#include "qbx/links/serial_link.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/message_box.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "qbx/sim/serial_adapter.h"

namespace qbx::links {
namespace {

constexpr int kCom = 5;

void OnProgress(int) {}

struct IdentifyCase {
  const char* name;
  sim::LineDiscipline discipline;
  std::string version;
  std::uint32_t openBaud;
  bool startInLoader;
  bool industrial;
  int result;
  std::string boxEnd;  // the report's last words ("" when none)
  int hwMajor;
};

void PrintTo(const IdentifyCase& c, std::ostream* os) {
  *os << c.name;
}

class SerialIdentify : public ::testing::TestWithParam<IdentifyCase> {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(plat::WindowsDirectory());  // ZP.log goes here
    presenter_ = std::make_shared<qbx::testing::ScriptedPresenter>(std::initializer_list<int>{},
                                                                   plat::kIdOk);
    plat::SetMessageBoxPresenter(presenter_);
  }
  void TearDown() override {
    plat::SetMessageBoxPresenter(nullptr);
    std::filesystem::current_path(old_);
  }
  std::filesystem::path old_;
  std::shared_ptr<qbx::testing::ScriptedPresenter> presenter_;
};

TEST_P(SerialIdentify, ReachesTheLoaderOrReportsWhyNot) {
  const IdentifyCase& c = GetParam();
  plat::ScaledClock clock(4);
  plat::ScopedClock scoped(clock);
  sim::SerialAdapterOptions o;
  o.discipline = c.discipline;
  o.comNumber = kCom;
  o.openBaud = c.openBaud;
  o.startInLoader = c.startInLoader;
  o.industrial = c.industrial;
  o.adapter.versionText = c.version;
  std::string error;
  auto adapter = sim::SerialAdapter::Create(o, &error);
  ASSERT_NE(adapter, nullptr) << error;

  SerialDownloadLink link;
  firmware::DownloadEngine engine(link);
  EXPECT_EQ(SerialInitialize(engine, link, kCom, OnProgress), c.result);
  EXPECT_FALSE(link.IsOpen());
  EXPECT_FALSE(link.Framed()) << "the framed flag lives for the identification only";
  EXPECT_EQ(engine.Identity().hwMajor, c.hwMajor);
  const auto boxes = presenter_->Requests();
  if (c.boxEnd.empty()) {
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(adapter->Engine().InLoader());
  } else {
    ASSERT_FALSE(boxes.empty());
    EXPECT_TRUE(boxes.back().text.ends_with(c.boxEnd)) << boxes.back().text;
    EXPECT_FALSE(adapter->Engine().InLoader());
  }
  if (c.startInLoader) {
    int runs = 0;
    for (const auto& line : adapter->Loader().CommandLog()) runs += line == "!\r";
    EXPECT_EQ(runs, 1) << "the loader is told to start the firmware; unstamped, it stays";
  }
}

const IdentifyCase kIdentifyCases[] = {
    {"PlainAdapter", sim::LineDiscipline::kRtsCts, "Varnholt,,4.10.0,3.01.07,BUF8192", 0, false,
     false, 0, "", 4},
    {"FramedAdapter", sim::LineDiscipline::kDsrDtr, "Varnholt,,4.10.0,3.01.07,BUF8192", 0, false,
     false, 0, "", 4},
    {"FramedAdapterFixedAtFastRate", sim::LineDiscipline::kDsrDtr,
     "Varnholt,,4.10.0,3.01.07,BUF8192", 115200, false, false, 0, "", 4},
    {"AlreadyInItsLoader", sim::LineDiscipline::kRtsCts, "Varnholt,,4.10.0,3.01.07,BUF8192", 0,
     true, false, 0, "", 0},
    {"OldHardware", sim::LineDiscipline::kDsrDtr, "Varnholt,,3.5.0,3.01.07,BUF8192", 0, false,
     false, 6, "Old serial adapter attached (HW 3.5)\n", 3},
    {"ForeignMaker", sim::LineDiscipline::kRtsCts, "Marlow,,4.10.0,3.01.07,BUF8192", 0, false,
     false, 6, "Invaid Manufacture (Marlow)", 4},
    {"ByTheRetryPattern", sim::LineDiscipline::kDsrDtr, "Flint,,4.10.0,3.01.07,BUF8192", 0, false,
     false, 6, "Invaid Manufacture (Flint)", 4},
    {"Industrial", sim::LineDiscipline::kRtsCts, "Varnholt,,4.10.0,3.01.07,BUF8192", 115200, false,
     true, 0, "", 0},
};
INSTANTIATE_TEST_SUITE_P(Adapters, SerialIdentify, ::testing::ValuesIn(kIdentifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qbx::links
