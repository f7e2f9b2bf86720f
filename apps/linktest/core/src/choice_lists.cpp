/*
 * Fills three dependent pick lists, vendors, devices and protocols, from the RP1210 client's
 * records and keeps one selected index for each. Control runs downward: loading vendors selects
 * the first, which clears and reloads the devices, which selects the first device and so reloads
 * the protocols. An index of -1 means no selection, and an index out of range becomes -1. The
 * getters turn the indexes back into the values a run needs and give an empty result at -1.
 */
#include "qbx/linktest/choice_lists.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "qbx/rp1210client/rp1210_client.h"
#include "qbx/rp1210client/text_helpers.h"

namespace qbx::linktest {

namespace {

// std::tolower is undefined for negative values other than EOF, so a signed char goes through
// unsigned char first.
int Lower(char c) {
  return std::tolower(static_cast<unsigned char>(c));
}

// Adds an item unless one with the same text, ignoring case, is listed; the
// index of the item added or found. The whole text counts: "J1939" must stay
// a choice of its own beside "J1939:Channel=2".
template <typename Item>
int AddUnlessListed(std::vector<Item>& items, Item item, bool sorted) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Equal length plus a prefix match amounts to equality: "J1939" (5 characters) can't match
    // "J1939:Channel=2" (15).
    if (items[i].text.size() == item.text.size() &&
        BeginsWithIgnoringCase(items[i].text, item.text)) {
      return static_cast<int>(i);
    }
  }
  // An unsorted list is appended to and keeps the client's order. The binary search for a sorted
  // one needs items already in ComboLess order, so a list must be filled with the same flag
  // throughout.
  auto at = items.end();
  if (sorted) {
    at = std::upper_bound(items.begin(), items.end(), item,
                          [](const Item& a, const Item& b) { return ComboLess(a.text, b.text); });
  }
  return static_cast<int>(items.insert(at, std::move(item)) - items.begin());
}

}  // namespace

// An empty text matches any item, a text longer than the item none.
bool BeginsWithIgnoringCase(const std::string& item, const std::string& text) {
  if (text.size() > item.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Lower(item[i]) != Lower(text[i])) return false;
  }
  return true;
}

bool ComboLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

void ChoiceLists::LoadVendorChoices() {
  vendors_.clear();
  for (const auto& vendor : client_.Vendors()) {
    const std::string name = vendor.Info(rp1210client::VendorKey::kName).value_or("");
    AddUnlessListed(vendors_, VendorItem{vendor.vendorName + " - " + name, vendor.vendorName},
                    false);
  }
  // Runs for an empty list too, so that devices and protocols of an earlier load are cleared.
  SelectVendor(vendors_.empty() ? -1 : 0);
}

void ChoiceLists::SelectVendor(int index) {
  vendorIndex_ = index >= 0 && index < static_cast<int>(vendors_.size()) ? index : -1;
  devices_.clear();
  protocols_.clear();
  deviceIndex_ = -1;
  protocolIndex_ = -1;
  if (!ImplementationName().empty()) LoadDeviceChoices();
}

void ChoiceLists::LoadDeviceChoices() {
  const rp1210client::RP1210VendorRecord* vendor = client_.FindVendor(ImplementationName());
  if (vendor != nullptr) {
    for (const auto& device : vendor->devices) {
      char id[16];
      // Ids from 0 to 999 take three columns ("  1", " 12", "150"); as a space sorts before a
      // digit, the text order of the list is then their numeric order.
      std::snprintf(id, sizeof id, "%3d", device.deviceId);
      // Padded, never cut: ids reach 32767.
      char pad[16];
      std::snprintf(pad, sizeof pad, "%-3s", id);
      DeviceItem item{std::string(pad) + " - " + device.description.value_or("") + " - " +
                          device.connection.value_or(""),
                      device.deviceId};
      AddUnlessListed(devices_, std::move(item), true);
    }
  }
  SelectDevice(devices_.empty() ? -1 : 0);
}

void ChoiceLists::SelectDevice(int index) {
  deviceIndex_ = index >= 0 && index < static_cast<int>(devices_.size()) ? index : -1;
  protocols_.clear();
  protocolIndex_ = -1;
  if (deviceIndex_ >= 0) LoadProtocolChoices();
}

void ChoiceLists::LoadProtocolChoices() {
  // DeviceId() is dereferenced untested: SelectDevice comes here only with a valid device index.
  for (std::string& text : client_.ProtocolStrings(ImplementationName(), *DeviceId())) {
    AddUnlessListed(protocols_, ProtocolItem{std::move(text)}, true);
  }
  SelectProtocol(protocols_.empty() ? -1 : 0);
}

void ChoiceLists::SelectProtocol(int index) {
  protocolIndex_ = index >= 0 && index < static_cast<int>(protocols_.size()) ? index : -1;
}

std::string ChoiceLists::ImplementationName() const {
  return vendorIndex_ >= 0 ? vendors_[static_cast<std::size_t>(vendorIndex_)].implementationName
                           : std::string();
}

std::optional<long> ChoiceLists::DeviceId() const {
  if (deviceIndex_ < 0) return std::nullopt;
  return devices_[static_cast<std::size_t>(deviceIndex_)].deviceId;
}

std::string ChoiceLists::ProtocolString() const {
  if (protocolIndex_ < 0) return std::string();
  // A copy is trimmed, so the listed text stays as it is.
  std::string text = protocols_[static_cast<std::size_t>(protocolIndex_)].text;
  return rp1210client::TrimToFirstWord(text);
}

}  // namespace qbx::linktest
