#include "qbx/diagnostics/vehicle_data_store.h"

#include <algorithm>
#include <initializer_list>
#include <tuple>

#include "qbx/diagnostics/decoding_tables.h"

namespace qbx::diagnostics {

namespace {

// PGNs that carry component texts.
constexpr std::uint32_t kPgnComponentId = 65259;
constexpr std::uint32_t kPgnEcuId = 64965;
constexpr std::uint32_t kPgnSoftwareId = 65242;
constexpr std::uint32_t kPgnVin = 65260;

// The bytes into a text field, cut at its size; characters outside
// 0x20..0x7E become blanks.
template <std::size_t N>
void AssignPrintable(FixedText<N>& field, std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min(bytes.size(), FixedText<N>::kMaxLength);
  field.Clear();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = bytes[i];
    field.chars[i] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : ' ';
  }
}

// '*'-separated fields into the given text fields in order; fields missing at
// the end of the data leave their text as it was.
template <std::size_t N>
void AssignFields(std::span<const std::uint8_t> data, std::initializer_list<FixedText<N>*> fields) {
  std::size_t pos = 0;
  for (auto* field : fields) {
    if (pos >= data.size()) break;
    std::size_t end = pos;
    while (end < data.size() && data[end] != '*') ++end;
    AssignPrintable(*field, data.subspan(pos, end - pos));
    pos = end + 1;
  }
}

bool J1939FaultLess(const J1939FaultRecord& a, const J1939FaultRecord& b) {
  return std::tie(a.type, a.sourceAddress, a.spn, a.fmi) <
         std::tie(b.type, b.sourceAddress, b.spn, b.fmi);
}

// Byte-wise over status, MID, the code's low byte, its high byte, FMI: a page-2
// code of 257 sorts before 255 of the same status and MID. The kind comes
// last: PID n and SID n are two codes, and only they are told apart by it.
auto J1587Key(const J1587FaultRecord& r) {
  return std::make_tuple(r.status, r.mid, static_cast<std::uint8_t>(r.code & 0xFF),
                         static_cast<std::uint8_t>(r.code >> 8), r.fmi, r.kind);
}

bool J1587FaultLess(const J1587FaultRecord& a, const J1587FaultRecord& b) {
  return J1587Key(a) < J1587Key(b);
}

// Areas are kept sorted; a new record goes to its place (the order is the one
// a full re-sort gives, since every record's key is unique).
template <typename T, typename Less>
void InsertSorted(std::vector<T>& area, T record, Less less) {
  const auto at = std::upper_bound(area.begin(), area.end(), record, less);
  area.insert(at, std::move(record));
}

}  // namespace

CVehicleDataStore::CVehicleDataStore() {
  // Every area at its full size from the start: no store operation allocates.
  j1939Faults_.reserve(kMaxJ1939Faults);
  j1587Faults_.reserve(kMaxJ1587Faults);
  j1939Ecus_.reserve(kMaxJ1939Ecus);
  j1587Ecus_.reserve(kMaxJ1587Ecus);
  saList_.reserve(kAddressListSize);
  midList_.reserve(kAddressListSize);
}

void CVehicleDataStore::ClearStore() {
  std::lock_guard lock(mutex_);
  j1939Faults_.clear();
  j1587Faults_.clear();
  j1939Ecus_.clear();
  j1587Ecus_.clear();
  saList_.clear();
  midList_.clear();
}

void CVehicleDataStore::ClearJ1939Faults() {
  std::lock_guard lock(mutex_);
  j1939Faults_.clear();
}

void CVehicleDataStore::ClearJ1587Faults() {
  std::lock_guard lock(mutex_);
  j1587Faults_.clear();
}

void CVehicleDataStore::StoreJ1939Fault(const J1939FaultCode& c) {
  J1939FaultRecord r;
  r.type = static_cast<std::uint8_t>(c.type);
  r.sourceAddress = static_cast<std::uint8_t>(c.sourceAddress);
  r.spn = c.spn;
  r.fmi = c.fmi;
  r.mil = static_cast<std::uint8_t>(c.mil);
  r.rsl = static_cast<std::uint8_t>(c.rsl);
  r.awl = static_cast<std::uint8_t>(c.awl);
  r.pl = static_cast<std::uint8_t>(c.pl);
  r.fMil = static_cast<std::uint8_t>(c.fMil);
  r.fRsl = static_cast<std::uint8_t>(c.fRsl);
  r.fAwl = static_cast<std::uint8_t>(c.fAwl);
  r.fPl = static_cast<std::uint8_t>(c.fPl);
  r.cm = c.cm;
  r.oc = c.oc;

  std::lock_guard lock(mutex_);
  for (auto& stored : j1939Faults_) {
    if (stored.type == r.type && stored.sourceAddress == r.sourceAddress && stored.spn == r.spn &&
        stored.fmi == r.fmi) {
      stored.oc = r.oc;  // the lamps and texts of the first report stay
      return;
    }
  }
  if (j1939Faults_.size() >= kMaxJ1939Faults) return;
  r.sourceName.Assign(LookupSourceName(r.sourceAddress));
  r.spnText.Assign(LookupSpnText(r.spn));
  r.fmiText.Assign(LookupJ1939FmiText(r.fmi));
  InsertSorted(j1939Faults_, std::move(r), J1939FaultLess);
}

void CVehicleDataStore::StoreJ1587Fault(int mid, int status, int page, int code, int fmi, int oc,
                                        int kind) {
  J1587FaultRecord r;
  r.status = static_cast<std::uint8_t>(status);
  r.mid = static_cast<std::uint8_t>(mid);
  if (page == 2 && kind == 1) code += 256;
  r.code = static_cast<std::uint16_t>(code);
  r.fmi = static_cast<std::uint8_t>(fmi);
  r.page = static_cast<std::uint8_t>(page);
  r.kind = static_cast<std::uint8_t>(kind);
  r.oc = static_cast<std::uint8_t>(oc);
  const std::string codeText =
      kind == 2 ? LookupSidText(r.mid, r.code) : LookupPidDescription(r.code);
  const std::string midName = LookupMidName(r.mid);
  const std::string fmiText = LookupJ1587FmiText(r.fmi);

  std::lock_guard lock(mutex_);
  for (auto& stored : j1587Faults_) {
    if (stored.status == r.status && stored.mid == r.mid && stored.code == r.code &&
        stored.fmi == r.fmi && stored.kind == r.kind) {
      stored.oc = r.oc;
      stored.midName.Assign(midName);
      stored.codeText.Assign(codeText);
      stored.fmiText.Assign(fmiText);
      return;
    }
  }
  if (j1587Faults_.size() >= kMaxJ1587Faults) return;
  r.midName.Assign(midName);
  r.codeText.Assign(codeText);
  r.fmiText.Assign(fmiText);
  InsertSorted(j1587Faults_, std::move(r), J1587FaultLess);
}

void CVehicleDataStore::StoreJ1939Component(int sourceAddress, std::uint32_t pgn,
                                            std::span<const std::uint8_t> message) {
  if (message.size() < 10) return;
  const auto data = message.subspan(10);
  const std::int32_t address = sourceAddress & 0xFF;

  std::lock_guard lock(mutex_);
  auto it =
      std::lower_bound(j1939Ecus_.begin(), j1939Ecus_.end(), address,
                       [](const J1939EcuRecord& r, std::int32_t a) { return r.sourceAddress < a; });
  if (it == j1939Ecus_.end() || it->sourceAddress != address) {
    if (j1939Ecus_.size() >= kMaxJ1939Ecus) return;
    J1939EcuRecord added;
    added.sourceAddress = address;
    added.name.Assign(LookupSourceName(address));
    it = j1939Ecus_.insert(it, std::move(added));
  }
  J1939EcuRecord& r = *it;
  switch (pgn) {
    case kPgnComponentId:
      AssignFields<250>(data, {&r.make, &r.model, &r.serialNumber, &r.unitNumber});
      break;
    case kPgnEcuId:
      AssignFields<250>(data, {&r.ecuPartNumber, &r.ecuSerialNumber, &r.ecuLocation, &r.ecuType});
      break;
    case kPgnSoftwareId:
      // The first byte is the field count; the fields keep their separators.
      if (!data.empty()) AssignPrintable(r.softwareId, data.subspan(1));
      break;
    case kPgnVin:
      AssignPrintable(r.vin, data);
      break;
    default:
      break;
  }
}

void CVehicleDataStore::StoreJ1587Component(int mid, int pid,
                                            std::span<const std::uint8_t> record) {
  const auto m = static_cast<std::uint8_t>(mid);
  std::lock_guard lock(mutex_);
  auto it = std::lower_bound(j1587Ecus_.begin(), j1587Ecus_.end(), m,
                             [](const J1587EcuRecord& r, std::uint8_t a) { return r.mid < a; });
  if (it == j1587Ecus_.end() || it->mid != m) {
    if (j1587Ecus_.size() >= kMaxJ1587Ecus) return;
    J1587EcuRecord added;
    added.mid = m;
    added.name.Assign(LookupMidName(m));
    it = j1587Ecus_.insert(it, std::move(added));
  }
  if (pid != 233 && pid != 234 && pid != 237 && pid != 243) return;
  if (record.size() < 7) return;
  // The byte count, but never past the record.
  const std::size_t n = std::min<std::size_t>(record[6], record.size() - 7);
  const auto data = record.subspan(7, n);
  J1587EcuRecord& r = *it;
  switch (pid) {
    case 233:
      AssignPrintable(r.unitNumber, data);
      break;
    case 234:
      AssignPrintable(r.softwareId, data);
      break;
    case 237:
      AssignPrintable(r.vin, data);
      break;
    default:  // 243: a leading byte, then make, model and serial number
      if (!data.empty()) AssignFields<250>(data.subspan(1), {&r.make, &r.model, &r.serialNumber});
      break;
  }
}

// The areas hold one record per address, sorted, and no more than a list's
// size: every record gives one entry, in its order.
static_assert(kMaxJ1939Ecus <= kAddressListSize && kMaxJ1587Ecus <= kAddressListSize);

std::vector<AddressName> CVehicleDataStore::BuildSaList() {
  std::lock_guard lock(mutex_);
  saList_.clear();
  for (const auto& ecu : j1939Ecus_) {
    AddressName entry;
    entry.address = static_cast<std::uint8_t>(ecu.sourceAddress);
    entry.name.Assign(LookupSourceName(entry.address));
    saList_.push_back(entry);
  }
  return saList_;
}

std::vector<AddressName> CVehicleDataStore::BuildMidList() {
  std::lock_guard lock(mutex_);
  midList_.clear();
  for (const auto& ecu : j1587Ecus_) {
    AddressName entry;
    entry.address = ecu.mid;
    entry.name.Assign(LookupMidName(ecu.mid));
    midList_.push_back(entry);
  }
  return midList_;
}

StoreSnapshot CVehicleDataStore::Snapshot() const {
  std::lock_guard lock(mutex_);
  return {j1939Faults_, j1587Faults_, j1939Ecus_, j1587Ecus_, saList_, midList_};
}

std::size_t CVehicleDataStore::J1939FaultCount() const {
  std::lock_guard lock(mutex_);
  return j1939Faults_.size();
}

std::size_t CVehicleDataStore::J1587FaultCount() const {
  std::lock_guard lock(mutex_);
  return j1587Faults_.size();
}

std::size_t CVehicleDataStore::J1939EcuCount() const {
  std::lock_guard lock(mutex_);
  return j1939Ecus_.size();
}

std::size_t CVehicleDataStore::J1587EcuCount() const {
  std::lock_guard lock(mutex_);
  return j1587Ecus_.size();
}

}  // namespace qbx::diagnostics
