#pragma once
// The vendor, device and protocol choices of the link test, as the three
// combo boxes show them. Items are rendered here from the client's vendor
// records and keep what they stand for (implementation name, device id,
// protocol string), so nothing is read back out of a display text.
#include <optional>
#include <string>
#include <vector>

namespace qbx::rp1210client {
class CRP1210Client;
}

namespace qbx::linktest {

struct VendorItem {
  std::string text;  // "%s - %s": implementation name, vendor's Name
  std::string implementationName;
};

struct DeviceItem {
  std::string text;  // "%-3s - %s - %s" of "%3d" id, description, connection
  long deviceId = 0;
};

struct ProtocolItem {
  std::string text;  // the protocol string as listed
};

class ChoiceLists {
 public:
  explicit ChoiceLists(const rp1210client::CRP1210Client& client) : client_(client) {}

  // Fills the vendors in the client's order and chooses the first, then its
  // devices and their protocols.
  void LoadVendorChoices();
  // A vendor change refills devices and protocols; a device change only the
  // protocols; a protocol change refills nothing.
  void SelectVendor(int index);
  void SelectDevice(int index);
  void SelectProtocol(int index);

  const std::vector<VendorItem>& Vendors() const { return vendors_; }
  // Sorted as a sorted combo box sorts: ignoring case, so a short id, padded
  // with blanks, comes before a longer one.
  const std::vector<DeviceItem>& Devices() const { return devices_; }
  const std::vector<ProtocolItem>& Protocols() const { return protocols_; }
  int VendorIndex() const { return vendorIndex_; }
  int DeviceIndex() const { return deviceIndex_; }
  int ProtocolIndex() const { return protocolIndex_; }

  // What the chosen items stand for; empty or nullopt without a choice.
  std::string ImplementationName() const;
  std::optional<long> DeviceId() const;
  // The chosen protocol string up to its first blank.
  std::string ProtocolString() const;

 private:
  void LoadDeviceChoices();
  void LoadProtocolChoices();

  const rp1210client::CRP1210Client& client_;
  std::vector<VendorItem> vendors_;
  std::vector<DeviceItem> devices_;
  std::vector<ProtocolItem> protocols_;
  int vendorIndex_ = -1;
  int deviceIndex_ = -1;
  int protocolIndex_ = -1;
};

// Case-insensitive: does an item's text begin with this one? (how a combo box
// finds an item; the lists keep one item per whole text, ignoring case)
bool BeginsWithIgnoringCase(const std::string& item, const std::string& text);
// The order of a sorted combo box: case-insensitive, byte by byte.
bool ComboLess(const std::string& a, const std::string& b);

}  // namespace qbx::linktest
