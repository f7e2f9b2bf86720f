/*
 * Checks the parsing of USB device and configuration descriptors, starting from the well-formed
 * bytes MakeBulkDescriptorSet builds. Most tests take a copy of its 32-byte configuration, change
 * bytes or the length passed, and look at whether the parser refuses it or stops early. The
 * offsets used throughout rest on one layout: the header at 0 and the interface at 9, 9 bytes
 * each, then the OUT endpoint at 18 and the IN endpoint at 25, 7 bytes each.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "qbx/platform/usb_descriptors.h"

namespace qbx::plat {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes AdapterConfiguration() {
  return MakeBulkDescriptorSet(0x0525, 0xA490).configurations[0];
}

// The total length sits low byte first in bytes 2 and 3: 300 is 0x012C, stored as 2C 01. A test
// that inserts or erases bytes calls this afterwards, or the stale total would blur what is being
// tested.
void SetTotal(Bytes& b, std::uint16_t total) {
  b[2] = static_cast<std::uint8_t>(total);
  b[3] = static_cast<std::uint8_t>(total >> 8);
}

TEST(UsbDescriptors, BulkDescriptorSetParsesBack) {
  const UsbDescriptorSet set = MakeBulkDescriptorSet(0x0525, 0xA497, 0x01, 0x82, 64);
  const auto dev = ParseUsbDeviceDescriptor(set.device.data(), set.device.size());
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->vendorId, 0x0525);
  EXPECT_EQ(dev->productId, 0xA497);
  EXPECT_EQ(dev->configurationCount, 1);

  const Bytes& cfg = set.configurations.at(0);
  const auto c = ParseUsbConfiguration(cfg.data(), cfg.size());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->totalLength, cfg.size());
  EXPECT_EQ(c->totalLength, 32);
  ASSERT_EQ(c->interfaces.size(), 1u);
  const auto& eps = c->interfaces[0].endpoints;
  ASSERT_EQ(eps.size(), 2u);
  // OUT first, then IN: a client that takes pipes by index relies on it.
  EXPECT_EQ(eps[0].address, 0x01);
  EXPECT_FALSE(eps[0].IsIn());
  EXPECT_EQ(eps[1].address, 0x82);
  EXPECT_TRUE(eps[1].IsIn());
  for (const auto& e : eps) {
    EXPECT_TRUE(e.IsBulk());
    EXPECT_EQ(e.maxPacketSize, 64);
  }
}

TEST(UsbDescriptors, ShortOrForeignDeviceDescriptorIsRefused) {
  Bytes dev = MakeBulkDescriptorSet(1, 2).device;
  // A device descriptor has 18 bytes, so this is one short.
  EXPECT_FALSE(ParseUsbDeviceDescriptor(dev.data(), 17));
  Bytes wrongType = dev;
  // Byte 1 holds the descriptor type; the length stays right, so the type alone must cause the
  // refusal.
  wrongType[1] = kUsbDescriptorConfiguration;
  EXPECT_FALSE(ParseUsbDeviceDescriptor(wrongType.data(), wrongType.size()));
}

// Device data is outside input: each of these must be refused, not walked
// forever or past the end of what came.
TEST(UsbDescriptors, MalformedConfigurationsAreRefused) {
  struct Case {
    const char* what;
    // Changes a fresh valid copy in place, so no case sees another's damage.
    std::function<void(Bytes&)> spoil;
  };
  const Case cases[] = {
      {"a descriptor of length 0", [](Bytes& b) { b[18] = 0; }},
      {"a descriptor of length 1", [](Bytes& b) { b[18] = 1; }},
      {"a descriptor running past the end", [](Bytes& b) { b[25] = 9; }},
      {"an endpoint descriptor of 6 bytes",
       [](Bytes& b) {
         // Byte 24 is the last of the first endpoint. Removing it along with the shorter length
         // keeps the next descriptor where the walk expects it, at 18 + 6 = 24, so only the short
         // length is wrong.
         b[18] = 6;
         b.erase(b.begin() + 24);
         SetTotal(b, static_cast<std::uint16_t>(b.size()));
       }},
      {"an interface descriptor of 8 bytes",
       [](Bytes& b) {
         // The same for the interface: without byte 17 the next descriptor starts at 9 + 8 = 17,
         // in step with the length.
         b[9] = 8;
         b.erase(b.begin() + 17);
         SetTotal(b, static_cast<std::uint16_t>(b.size()));
       }},
      {"an endpoint before any interface",
       [](Bytes& b) {
         // Takes out the whole interface, bytes 9 to 17, which leaves 32 - 9 = 23 bytes with both
         // endpoints intact.
         b.erase(b.begin() + 9, b.begin() + 18);
         SetTotal(b, 23);
       }},
      {"a header that is not a configuration", [](Bytes& b) { b[1] = kUsbDescriptorDevice; }},
      {"a header shorter than 9 bytes", [](Bytes& b) { b[0] = 8; }},
      {"a total shorter than the header", [](Bytes& b) { SetTotal(b, 5); }},
  };
  for (const auto& c : cases) {
    Bytes b = AdapterConfiguration();
    c.spoil(b);
    EXPECT_FALSE(ParseUsbConfiguration(b.data(), b.size())) << c.what;
  }
  EXPECT_FALSE(ParseUsbConfiguration(AdapterConfiguration().data(), 8)) << "fewer than 9 bytes";
}

TEST(UsbDescriptors, WalkEndsAtTheSmallerOfTotalAndWhatCame) {
  Bytes b = AdapterConfiguration();
  SetTotal(b, 300);  // promises more than the data stage brought
  auto c = ParseUsbConfiguration(b.data(), b.size());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->interfaces.at(0).endpoints.size(), 2u);

  // 9 + 9 + 7 = 25, a cut exactly between two descriptors, so the parse succeeds with one
  // endpoint.
  SetTotal(b, 25);  // header, interface and the first endpoint only
  c = ParseUsbConfiguration(b.data(), b.size());
  ASSERT_TRUE(c);
  ASSERT_EQ(c->interfaces.at(0).endpoints.size(), 1u);
  EXPECT_EQ(c->interfaces[0].endpoints[0].address, 0x01);

  SetTotal(b, 32);
  // Of the endpoint at 18 only two bytes are there while its length says 7. Unlike the cut at 25
  // this one falls inside a descriptor and is refused.
  c = ParseUsbConfiguration(b.data(), 20);  // the data stage stopped inside the first endpoint
  EXPECT_FALSE(c);
}

TEST(UsbDescriptors, ClassSpecificDescriptorsBetweenAreSkipped) {
  Bytes b = AdapterConfiguration();
  // Five bytes of a type the parser does not use, put between interface and first endpoint. The
  // walk has to step over them by their length; the total becomes 37.
  const Bytes classSpecific = {5, 0x24, 0x00, 0x10, 0x01};
  b.insert(b.begin() + 18, classSpecific.begin(), classSpecific.end());
  SetTotal(b, static_cast<std::uint16_t>(b.size()));
  const auto c = ParseUsbConfiguration(b.data(), b.size());
  ASSERT_TRUE(c);
  ASSERT_EQ(c->interfaces.at(0).endpoints.size(), 2u);
  EXPECT_EQ(c->interfaces[0].endpoints[1].address, 0x82);
}

}  // namespace
}  // namespace qbx::plat
