#pragma once
// Everything the diagnostics program learns about the vehicle's controllers:
// J1939 and J1587 trouble codes and one record per controller heard on each
// network with its identification texts. Written by the decoder threads, read
// by the grid refreshers through Snapshot(), emptied by the pages' Clear
// buttons. One mutex serialises every operation.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "qbx/diagnostics/fixed_text.h"

namespace qbx::diagnostics {

inline constexpr std::size_t kMaxJ1939Faults = 500;
inline constexpr std::size_t kMaxJ1587Faults = 500;
inline constexpr std::size_t kMaxJ1939Ecus = 50;
inline constexpr std::size_t kMaxJ1587Ecus = 50;
inline constexpr std::size_t kAddressListSize = 100;

// One J1939 trouble code of one controller.
struct J1939FaultRecord {
  std::uint8_t type = 0;  // 1 active (DM1), 2 previously active (DM2)
  std::uint8_t sourceAddress = 0;
  std::int32_t spn = 0;
  std::int32_t fmi = 0;
  std::uint8_t mil = 0, rsl = 0, awl = 0, pl = 0;
  std::uint8_t fMil = 0, fRsl = 0, fAwl = 0, fPl = 0;
  std::int32_t cm = 0;
  std::int32_t oc = 0;
  FixedText<200> sourceName;
  FixedText<200> spnText;
  FixedText<200> fmiText;
};

// One J1587 diagnostic code of one controller.
struct J1587FaultRecord {
  std::uint8_t status = 0;  // 1 active, 2 inactive
  std::uint8_t mid = 0;
  std::uint16_t code = 0;  // SID or PID; 256 + PID for a page-2 PID
  std::uint8_t fmi = 0;
  FixedText<200> midName;
  FixedText<200> codeText;
  FixedText<200> fmiText;
  std::uint8_t page = 0;  // 1 standard, 2 expansion
  std::uint8_t kind = 0;  // 1 PID, 2 SID
  std::uint8_t oc = 0;
};

// One controller heard on J1939.
struct J1939EcuRecord {
  std::int32_t sourceAddress = 0;
  FixedText<200> name;
  FixedText<250> vin, make, model, serialNumber, unitNumber;
  FixedText<250> ecuPartNumber, ecuSerialNumber, ecuLocation, ecuType, softwareId;
};

// One controller heard on J1708.
struct J1587EcuRecord {
  std::uint8_t mid = 0;
  FixedText<100> name;
  FixedText<50> vin;
  FixedText<250> make, model, serialNumber, unitNumber, softwareId;
};

// An entry of the source-address or MID list with its name (100 characters).
struct AddressName {
  std::uint8_t address = 0;
  FixedText<100> name;
};

// Arguments of StoreJ1939Fault.
struct J1939FaultCode {
  int type = 0;
  int sourceAddress = 0;
  int mil = 0, rsl = 0, awl = 0, pl = 0;
  int fMil = 0, fRsl = 0, fAwl = 0, fPl = 0;
  int spn = 0;
  int fmi = 0;
  int cm = 0;
  int oc = 0;
};

// A copy of the store for readers (grid refreshers, fault clears, trip reset),
// every area in its sorted order.
struct StoreSnapshot {
  std::vector<J1939FaultRecord> j1939Faults;
  std::vector<J1587FaultRecord> j1587Faults;
  std::vector<J1939EcuRecord> j1939Ecus;
  std::vector<J1587EcuRecord> j1587Ecus;
  std::vector<AddressName> saList;   // as of the last BuildSaList
  std::vector<AddressName> midList;  // as of the last BuildMidList
};

class CVehicleDataStore {
 public:
  CVehicleDataStore();
  CVehicleDataStore(const CVehicleDataStore&) = delete;
  CVehicleDataStore& operator=(const CVehicleDataStore&) = delete;

  void ClearStore();
  // The pages' "Clear J1939 Faults" / "Clear J1587 Faults".
  void ClearJ1939Faults();
  void ClearJ1587Faults();

  // Adds a trouble code, or replaces the OC of the stored one with the same
  // type, source address, SPN and FMI. A full area stores nothing new.
  void StoreJ1939Fault(const J1939FaultCode& code);
  // Adds a diagnostic code, or replaces OC and texts of the stored one with the
  // same status, MID, code, FMI and kind. kind 1 PID, 2 SID; page 2 PIDs become
  // 256+.
  void StoreJ1587Fault(int mid, int status, int page, int code, int fmi, int oc, int kind);
  // Registers the controller of a J1939 read message (without echo byte) and
  // stores the component texts its PGN carries. Shorter than 10 bytes: nothing.
  void StoreJ1939Component(int sourceAddress, std::uint32_t pgn,
                           std::span<const std::uint8_t> message);
  // Registers the controller of a J1587 single-parameter record and stores the
  // identification texts its PID carries.
  void StoreJ1587Component(int mid, int pid, std::span<const std::uint8_t> record);

  // Rebuild the address lists (and return them).
  std::vector<AddressName> BuildSaList();
  std::vector<AddressName> BuildMidList();

  StoreSnapshot Snapshot() const;
  std::size_t J1939FaultCount() const;
  std::size_t J1587FaultCount() const;
  std::size_t J1939EcuCount() const;
  std::size_t J1587EcuCount() const;

 private:
  mutable std::mutex mutex_;
  std::vector<J1939FaultRecord> j1939Faults_;
  std::vector<J1587FaultRecord> j1587Faults_;
  std::vector<J1939EcuRecord> j1939Ecus_;
  std::vector<J1587EcuRecord> j1587Ecus_;
  std::vector<AddressName> saList_;
  std::vector<AddressName> midList_;
};

}  // namespace qbx::diagnostics
