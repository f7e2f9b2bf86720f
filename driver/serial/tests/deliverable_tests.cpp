// The two serial driver libraries as built: loaded by name, each with its own
// constants from its load on, a link opened through InitCommLink against the
// simulator's adapter of its discipline, and the exports a serial library
// does not offer.
#include <gtest/gtest.h>

#include "qbx/driver/driver_exports.h"
#include "qbx/platform/library.h"
#include "serial_test_support.h"

namespace qbx::serial {
namespace {

namespace ex = driver::exports;

struct Deliverable {
  const char* name;
  sim::LineDiscipline discipline;
  int attempts;
};

class SerialDeliverable : public ::testing::TestWithParam<Deliverable> {};

TEST_P(SerialDeliverable, OpensALinkWithItsOwnConstants) {
  plat::ScaledClock clock(testing::kClockFactor);
  plat::ScopedClock scoped(clock);
  const Deliverable& d = GetParam();
  sim::SerialAdapterOptions options;
  options.discipline = d.discipline;
  options.comNumber = 6;
  std::string error;
  auto adapter = sim::SerialAdapter::Create(options, &error);
  ASSERT_NE(adapter, nullptr) << error;

  plat::Library library(d.name);
  ASSERT_TRUE(library) << plat::LastLoadError();
  auto open = library.EntryAs<ex::InitCommLink*>("InitCommLink");
  auto check = library.EntryAs<ex::CheckDataLink*>("CheckDataLink");
  auto close = library.EntryAs<ex::RestoreCommLink*>("RestoreCommLink");
  auto openUsb = library.EntryAs<ex::InitUSBLink*>("InitUSBLink");
  auto reset = library.EntryAs<ex::ResetQBX*>("ResetQBX");
  ASSERT_TRUE(open && check && close && openUsb && reset);

  driver::TransportConfig config = testing::ConfigFor(6);
  std::uint16_t handle = 0;
  EXPECT_EQ(openUsb(&handle, &config), driver::kNotAvailable);
  ASSERT_EQ(open(&handle, &config), driver::kSuccess);
  char text[128];
  EXPECT_EQ(check(handle, text), driver::kSuccess);
  EXPECT_STREQ(text, "Varnholt,10.01,5.0.0,3.02.04,BUF32768");
  // A silent adapter shows the library's own number of attempts.
  adapter->Engine().AddDeviation({0x20, sim::DeviationKind::kSilent, -1});
  adapter->Engine().ClearLog();
  EXPECT_EQ(check(handle, text), driver::kNoAnswer);
  EXPECT_EQ(adapter->Engine().Count(0x20), d.attempts);
  EXPECT_EQ(reset(handle, nullptr), driver::kBadResetMode);
  EXPECT_EQ(close(handle), driver::kSuccess);
  EXPECT_EQ(close(handle), driver::kBadHandle);
}

INSTANTIATE_TEST_SUITE_P(Libraries, SerialDeliverable,
                         ::testing::Values(Deliverable{"QBXH32", sim::LineDiscipline::kRtsCts, 2},
                                           Deliverable{"QBXS32", sim::LineDiscipline::kDsrDtr, 3},
                                           Deliverable{"QBXHRP32", sim::LineDiscipline::kRtsCts, 2},
                                           Deliverable{"QBXSRP32", sim::LineDiscipline::kDsrDtr,
                                                       3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qbx::serial
