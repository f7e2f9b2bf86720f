// The host layer's acceptance of a device's configuration: outside input, so
// every descriptor must lie inside what the device really returned.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qbx/platform/usb_descriptors.h"
#include "qbx/usb/adapter_configuration.h"

namespace qbx::usb {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A given totalLength changes only the header's length field, never the bytes that follow, so a
// test can make the two disagree. By default they agree: an interface and two endpoints make a
// body of 9 + 7 + 7 = 23 bytes, and the field says 32, low byte first.
Bytes Config(const Bytes& body, int totalLength = -1) {
  const std::size_t total =
      totalLength >= 0 ? static_cast<std::size_t>(totalLength) : 9 + body.size();
  Bytes b{9,
          2,
          static_cast<std::uint8_t>(total & 0xFF),
          static_cast<std::uint8_t>(total >> 8),
          1,
          1,
          0,
          0x80,
          50};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
// The length is both the descriptor's first byte and its real size: resize cuts or zero-fills to
// match. The endpoint count is only a claim, and the caller decides how many descriptors really
// follow.
Bytes Interface(std::uint8_t endpoints, std::uint8_t length = 9) {
  Bytes b{length, 4, 0, 0, endpoints, 0xFF, 0, 0, 0};
  b.resize(length, 0);
  return b;
}
// A bulk endpoint (attributes 2) of 64-byte packets. With length 6 the last byte, the interval, is
// cut off and the first byte says 6 too.
Bytes Endpoint(std::uint8_t address, std::uint8_t length = 7) {
  Bytes b{length, 5, address, 2, 64, 0, 0};
  b.resize(length, 0);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(AdapterConfiguration, TheAdaptersOwnConfigurationGivesItsTwoPipes) {
  const auto set = plat::MakeBulkDescriptorSet(0x0525, 0xA490);
  const auto parsed =
      ParseAdapterConfiguration(set.configurations[0].data(), set.configurations[0].size());
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->endpoints.size(), 2u);
  // Bit 7 of an endpoint address gives the direction: 0x01 is OUT, 0x82 is IN. The result keeps
  // this order.
  EXPECT_EQ(parsed->endpoints[0].address, 0x01);
  EXPECT_EQ(parsed->endpoints[1].address, 0x82);
  EXPECT_EQ(parsed->endpoints[1].maxPacketSize, 64);
}

TEST(AdapterConfiguration, AcceptsAndRefusesAsTheRulesSay) {
  Bytes thirtyThree;
  Bytes thirtyTwo;
  for (int i = 0; i < 33; ++i) {
    // The addresses run from 0x81 to 0x8F and then repeat, since an endpoint number has only four
    // bits: i = 15 gives 0x81 again. The accepted row of 32 therefore holds duplicate addresses as
    // well.
    const Bytes e = Endpoint(static_cast<std::uint8_t>(0x81 + i % 15));
    thirtyThree.insert(thirtyThree.end(), e.begin(), e.end());
    if (i < 32) thirtyTwo.insert(thirtyTwo.end(), e.begin(), e.end());
  }
  const Bytes classSpecific{5, 0x24, 0, 1, 2};
  // The endpoints value is compared only for accepted rows; the 0 of a refused row is a filler.
  // Zero padding keeps a row from being too short for another reason: the short interface alone
  // would give 9 + 8 = 17 bytes, below 18, and its ten zeros make 27.
  struct Case {
    const char* name;
    Bytes bytes;
    bool accepted;
    std::size_t endpoints;
  } cases[] = {
      {"no endpoints", Config(Cat({Interface(0), Bytes(9, 0)})), true, 0},
      {"32 endpoints", Config(Cat({Interface(32), thirtyTwo})), true, 32},
      {"33 endpoints", Config(Cat({Interface(33), thirtyThree})), false, 0},
      {"endpoint of 6 bytes", Config(Cat({Interface(1), Endpoint(0x82, 6), Bytes(6, 0)})), false,
       0},
      {"class descriptor before the endpoints",
       Config(Cat({Interface(2), classSpecific, Endpoint(0x01), Endpoint(0x82)})), true, 2},
      {"other descriptor between endpoints",
       Config(Cat({Interface(2), Endpoint(0x01), classSpecific, Endpoint(0x82)})), false, 0},
      {"fewer endpoints than declared", Config(Cat({Interface(3), Endpoint(0x01), Endpoint(0x82)})),
       false, 0},
      // A zero length would never move the walk on.
      {"descriptor of length 0", Config(Cat({Bytes{0, 0x24}, Interface(0), Bytes(7, 0)})), false,
       0},
      {"descriptor of length 1", Config(Cat({Bytes{1, 0x24}, Interface(0), Bytes(7, 0)})), false,
       0},
      // Its length runs past the end of the configuration.
      {"overlong descriptor", Config(Cat({Interface(1), Bytes{40, 5, 0x82, 2, 64, 0, 0}})), false,
       0},
      {"short interface", Config(Cat({Interface(0, 8), Bytes(10, 0)})), false, 0},
      {"no interface", Config(Bytes{9, 0x21, 0, 0, 0, 0, 0, 0, 0}), false, 0},
      {"total length below 18", Config(Interface(0), 17), false, 0},
      {"not a configuration", Bytes{9, 1, 32, 0, 1, 1, 0, 0x80, 50}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = ParseAdapterConfiguration(c.bytes.data(), c.bytes.size());
    // A mismatch ends the whole test here, so later rows do not run; the trace names the row that
    // failed.
    ASSERT_EQ(parsed.has_value(), c.accepted);
    if (parsed) {
      EXPECT_EQ(parsed->endpoints.size(), c.endpoints);
    }
  }
}

// wTotalLength claims more than the device returned: only the bytes that came
// are walked (the claimed rest is never read).
TEST(AdapterConfiguration, WalksOnlyTheBytesThatCame) {
  const Bytes full = Config(Cat({Interface(2), Endpoint(0x01), Endpoint(0x82)}));
  // 25 bytes remain while the header still says 32, so one of the two declared endpoints is
  // absent.
  Bytes cut(full.begin(), full.end() - 7);  // the IN endpoint did not come
  EXPECT_FALSE(ParseAdapterConfiguration(cut.data(), cut.size()));
  // wTotalLength shorter than the bytes: the walk ends there.
  Bytes claimsLess = full;
  // Only the low byte needs changing: 32 - 7 = 25, and the high byte is 0 already.
  claimsLess[2] = static_cast<std::uint8_t>(full.size() - 7);
  EXPECT_FALSE(ParseAdapterConfiguration(claimsLess.data(), claimsLess.size()));
  // The uncut bytes pass, so the two refusals above come from the lengths alone.
  EXPECT_TRUE(ParseAdapterConfiguration(full.data(), full.size()));
}

}  // namespace
}  // namespace qbx::usb
