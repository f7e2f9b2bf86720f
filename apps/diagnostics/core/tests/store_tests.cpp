/*
 * Checks the store that keeps fault codes and controllers: its sort orders, what a repeated record
 * may change, how component texts are split and cut, and what happens when an area is full. Most
 * tests call the store directly and compare a snapshot, which is a separate copy that later calls
 * do not change. The last test goes through both decoders instead, with two writing threads and a
 * reader on one harness.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "decoder_harness.h"
#include "qbx/diagnostics/j1587_decoder.h"
#include "qbx/diagnostics/j1939_decoder.h"
#include "qbx/diagnostics/vehicle_data_store.h"

namespace qbx::diagnostics {
namespace {

using testing::J1708;
using testing::J1939;
using Bytes = std::vector<std::uint8_t>;

// Builds a fault with one lamp set, so that a test can tell whether a later report with the lamp
// off overwrites it.
J1939FaultCode Code(int type, int sa, int spn, int fmi, int oc = 1) {
  J1939FaultCode c;
  c.type = type;
  c.sourceAddress = sa;
  c.spn = spn;
  c.fmi = fmi;
  c.oc = oc;
  c.mil = 1;
  return c;
}

TEST(VehicleDataStore, J1939FaultsUpdateOnlyTheOccurrenceCount) {
  CVehicleDataStore store;
  store.StoreJ1939Fault(Code(1, 0, 110, 3, 5));
  auto repeat = Code(1, 0, 110, 3, 9);
  // The repeat differs from the stored record in count and lamp. Only the count may be taken over,
  // which the checks on record 2 confirm.
  repeat.mil = 0;
  store.StoreJ1939Fault(repeat);
  store.StoreJ1939Fault(Code(2, 0, 110, 3, 5));  // the same code as DM2: a second record
  store.StoreJ1939Fault(Code(1, 0, 100, 3));
  store.StoreJ1939Fault(Code(1, 255, 600, 31));
  store.StoreJ1939Fault(Code(1, 0, 110, 2));
  const auto s = store.Snapshot();
  ASSERT_EQ(s.j1939Faults.size(), 5u);
  struct Want {
    int type, sa, spn, fmi;
  };
  // Sorted by type, source address, SPN and FMI, in that order. The codes were stored in another
  // order, so appending alone would not pass.
  const Want order[] = {
      {1, 0, 100, 3}, {1, 0, 110, 2}, {1, 0, 110, 3}, {1, 255, 600, 31}, {2, 0, 110, 3}};
  for (std::size_t i = 0; i < std::size(order); ++i) {
    EXPECT_EQ(s.j1939Faults[i].type, order[i].type) << i;
    EXPECT_EQ(s.j1939Faults[i].sourceAddress, order[i].sa) << i;
    EXPECT_EQ(s.j1939Faults[i].spn, order[i].spn) << i;
    EXPECT_EQ(s.j1939Faults[i].fmi, order[i].fmi) << i;
  }
  EXPECT_EQ(s.j1939Faults[2].oc, 9);
  EXPECT_EQ(s.j1939Faults[2].mil, 1);
  // SPN 600 is above the PID range and has no row of its own, so the text names the number
  // instead.
  EXPECT_EQ(s.j1939Faults[3].spnText.View(), "SPN [600] text was not found.");
  EXPECT_EQ(s.j1939Faults[3].sourceName.View(), "Global Address");
  EXPECT_EQ(s.j1939Faults[0].spnText.View(), "PID 100");
}

TEST(VehicleDataStore, J1587FaultsByteWiseOrderAndInPlaceUpdate) {
  CVehicleDataStore store;
  // The arguments are MID, status, page, code, FMI, count and kind, where kind 1 is a PID and 2 a
  // SID. Code 1 on page 2 becomes 256 + 1 = 257.
  store.StoreJ1587Fault(128, 1, 1, 255, 3, 0, 1);
  store.StoreJ1587Fault(128, 1, 2, 1, 3, 0, 1);  // page-2 PID 257
  store.StoreJ1587Fault(128, 2, 1, 5, 3, 0, 2);  // inactive SID 5
  store.StoreJ1587Fault(128, 1, 1, 200, 4, 0, 2);
  store.StoreJ1587Fault(7, 1, 1, 5, 4, 0, 2);    // a MID without SID part
  store.StoreJ1587Fault(128, 2, 1, 5, 3, 9, 2);  // again, new count
  const auto s = store.Snapshot();
  ASSERT_EQ(s.j1587Faults.size(), 5u);
  std::vector<std::pair<int, int>> order;  // MID, code
  for (const auto& f : s.j1587Faults) order.emplace_back(f.mid, f.code);
  // Sorted by status, MID and then the low byte of the code before its page. 257 has low byte 1
  // and so precedes 200 and 255. The code with status 2 comes last despite its small number.
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{
                       {7, 5}, {128, 257}, {128, 200}, {128, 255}, {128, 5}}));
  EXPECT_EQ(s.j1587Faults[0].codeText.View(), "");
  EXPECT_EQ(s.j1587Faults[1].codeText.View(), "PID 257");
  EXPECT_EQ(s.j1587Faults[2].codeText.View(), "SID 200");
  EXPECT_EQ(s.j1587Faults[4].codeText.View(), "SID 5");
  // The repeated report changed the count of the existing record from 0 to 9 and added no sixth
  // one.
  EXPECT_EQ(s.j1587Faults[4].oc, 9);
  EXPECT_EQ(s.j1587Faults[4].status, 2);
}

// PID 5 and SID 5 of one controller with one status and FMI are two codes,
// listed PID first whichever came first; a repeat updates only its own kind.
TEST(VehicleDataStore, J1587PidAndSidOfOneNumberStayTwoCodes) {
  struct Stored {
    int kind, oc;
  };
  // Both arrival orders must end in the same list, so the kind has to be part of the sort order
  // and not just of the comparison for equality.
  for (const bool pidFirst : {true, false}) {
    CVehicleDataStore store;
    const Stored pid{1, 1};
    const Stored sid{2, 7};
    for (const Stored& s : pidFirst ? std::vector{pid, sid} : std::vector{sid, pid}) {
      store.StoreJ1587Fault(128, 1, 1, 5, 3, s.oc, s.kind);
    }
    // If the search for an existing record ignored the kind, this could land in the PID's record,
    // whose count must remain 1.
    store.StoreJ1587Fault(128, 1, 1, 5, 3, 9, 2);  // the SID again, new count
    const auto s = store.Snapshot();
    ASSERT_EQ(s.j1587Faults.size(), 2u) << pidFirst;
    EXPECT_EQ(s.j1587Faults[0].kind, 1) << pidFirst;
    EXPECT_EQ(s.j1587Faults[0].codeText.View(), "PID 5") << pidFirst;
    EXPECT_EQ(s.j1587Faults[0].oc, 1) << pidFirst;
    EXPECT_EQ(s.j1587Faults[1].kind, 2) << pidFirst;
    EXPECT_EQ(s.j1587Faults[1].codeText.View(), "SID 5") << pidFirst;
    EXPECT_EQ(s.j1587Faults[1].oc, 9) << pidFirst;
  }
}

TEST(VehicleDataStore, ComponentTexts) {
  CVehicleDataStore store;
  Bytes makeModel = {'M', 'K', '*', 'M', 'D', '*'};
  store.StoreJ1939Component(0, 65259, J1939(65259, 0, {'A', '*', 'B', '*', 'C', '*', 'D'}));
  // Fields end at an asterisk. This message has only two, so the serial and unit numbers of the
  // first message must survive it.
  store.StoreJ1939Component(0, 65259, J1939(65259, 0, makeModel));
  // A 400-byte field is cut at 249 characters and does not spill into the next.
  Bytes ecu(400, 'P');
  // Two bytes that are not printable ASCII, placed before the cut; each must come out as one
  // blank, so the text keeps its length.
  ecu[10] = 0x07;
  ecu[11] = 0x80;
  ecu.push_back('*');
  ecu.push_back('S');
  store.StoreJ1939Component(0, 64965, J1939(64965, 0, ecu));
  // The leading byte 2 is a field count and is not part of the text; the asterisks between the
  // fields stay in.
  store.StoreJ1939Component(0, 65242, J1939(65242, 0, {2, 'V', '1', '*', 'V', '2', '*'}));
  store.StoreJ1939Component(0, 65260, J1939(65260, 0, {'1', 'X', 'Y', '*'}));
  store.StoreJ1939Component(0, 65259, Bytes(9, 0));  // shorter than a header: nothing
  const auto s = store.Snapshot();
  // All messages name source 0 and so end up in one record.
  ASSERT_EQ(s.j1939Ecus.size(), 1u);
  const auto& e = s.j1939Ecus[0];
  EXPECT_EQ(e.make.View(), "MK");
  EXPECT_EQ(e.model.View(), "MD");
  EXPECT_EQ(e.serialNumber.View(), "C");  // left from the first message
  EXPECT_EQ(e.unitNumber.View(), "D");
  std::string part(249, 'P');
  part[10] = ' ';
  part[11] = ' ';
  EXPECT_EQ(e.ecuPartNumber.View(), part);
  EXPECT_EQ(e.ecuSerialNumber.View(), "S");
  EXPECT_EQ(e.softwareId.View(), "V1*V2*");
  EXPECT_EQ(e.vin.View(), "1XY*");
}

TEST(VehicleDataStore, AddressListsCountOnlyWhatWasAppended) {
  CVehicleDataStore store;
  // PGN 65280 carries no component text but still registers the sender. Address 11 comes twice and
  // must be listed once, after the smaller ones.
  for (const int sa : {11, 0, 3, 11}) store.StoreJ1939Component(sa, 65280, J1939(65280, 0, {}));
  const auto list = store.BuildSaList();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].address, 0);
  EXPECT_EQ(list[0].name.View(), "Engine #1");
  EXPECT_EQ(list[1].address, 3);
  EXPECT_EQ(list[2].address, 11);
  EXPECT_EQ(list[2].name.View(), "SA 11");
  store.StoreJ1587Component(130, 84, J1708(130, {84, 1}));
  store.StoreJ1587Component(0, 84, J1708(0, {84, 1}));
  const auto mids = store.BuildMidList();
  ASSERT_EQ(mids.size(), 2u);
  EXPECT_EQ(mids[0].address, 0);
  EXPECT_EQ(mids[0].name.View(), "J1708_MID:Range = Engine");
  EXPECT_EQ(mids[1].name.View(), "Transmission");
  EXPECT_EQ(store.Snapshot().saList.size(), 3u);
}

TEST(VehicleDataStore, FullAreasStoreNothingNewAndOverwriteNothing) {
  CVehicleDataStore store;
  // One more than the 500 places. The SPNs run from 1000 to 1500, so the one turned away is 1500.
  for (int i = 0; i < 501; ++i) store.StoreJ1939Fault(Code(1, 0, 1000 + i, 1));
  // Spreads the codes over MIDs 128 to 130 with codes 0 to 199 each, which makes all 501 records
  // different.
  for (int i = 0; i < 501; ++i) store.StoreJ1587Fault(128 + i / 200, 1, 1, i % 200, 1, 0, 1);
  for (int sa = 0; sa < 51; ++sa) store.StoreJ1939Component(sa, 65280, J1939(65280, 0, {}));
  // The messages all carry MID 0; the controller is registered under the first argument.
  for (int mid = 0; mid < 51; ++mid) store.StoreJ1587Component(mid, 84, J1708(0, {84, 1}));
  auto s = store.Snapshot();
  EXPECT_EQ(s.j1939Faults.size(), 500u);
  EXPECT_EQ(s.j1939Faults.back().spn, 1499);  // the 501st was not stored
  EXPECT_EQ(s.j1587Faults.size(), 500u);
  EXPECT_EQ(s.j1939Ecus.size(), 50u);
  EXPECT_EQ(s.j1939Ecus.back().sourceAddress, 49);
  EXPECT_EQ(s.j1587Ecus.size(), 50u);
  // Updates of stored records still happen.
  store.StoreJ1939Fault(Code(1, 0, 1000, 1, 77));
  // A full area refuses new records only. SPN 1000 is the lowest and therefore the first one.
  EXPECT_EQ(store.Snapshot().j1939Faults.front().oc, 77);
  store.ClearJ1939Faults();
  store.ClearJ1587Faults();
  s = store.Snapshot();
  EXPECT_TRUE(s.j1939Faults.empty());
  EXPECT_TRUE(s.j1587Faults.empty());
  EXPECT_EQ(s.j1939Ecus.size(), 50u);  // only ClearStore empties the controllers
  store.ClearStore();
  EXPECT_EQ(store.J1939EcuCount(), 0u);
}

// Two decoder threads (as during playback) and a reader taking snapshots:
// every snapshot is sorted, and everything written arrives.
TEST(VehicleDataStore, ConcurrentWritersAndSnapshotReader) {
  testing::Harness h;
  std::atomic<bool> done{false};
  std::thread j1939([&] {
    for (int round = 0; round < 20; ++round) {
      for (int sa = 0; sa < 40; ++sa) {
        // The SPN changes with every round and stays between 100 and 249, so it fits in a byte. 40
        // senders with 20 SPNs each make 800 different codes for 500 places: the area fills up
        // while snapshots are taken, and many codes are inserted between others.
        const auto spn = static_cast<std::uint8_t>(100 + (sa * 7 + round) % 150);
        DecodeJ1939Message(h.cx, J1939(65226, static_cast<std::uint8_t>(sa),
                                       {0x44, 0, spn, 0, 3, static_cast<std::uint8_t>(round)}));
        DecodeJ1939Message(h.cx, J1939(65262, static_cast<std::uint8_t>(sa), {0x7D, 0x50}));
      }
    }
  });
  std::thread j1587([&] {
    for (int round = 0; round < 20; ++round) {
      for (int mid = 128; mid < 168; ++mid) {
        const auto code = static_cast<std::uint8_t>((mid * 3 + round) % 256);
        // PID 194 carries two bytes, the code and 0x23. PID 84 follows with 0x64 = 100, which at
        // 0.5 mph per bit is the 50 checked at the end.
        SplitJ1708Message(h.cx,
                          J1708(static_cast<std::uint8_t>(mid), {194, 2, code, 0x23, 84, 0x64}));
      }
    }
  });
  std::thread reader([&] {
    while (!done) {
      const auto s = h.store.Snapshot();
      EXPECT_TRUE(std::is_sorted(s.j1939Faults.begin(), s.j1939Faults.end(), [](auto& a, auto& b) {
        return std::tie(a.type, a.sourceAddress, a.spn, a.fmi) <
               std::tie(b.type, b.sourceAddress, b.spn, b.fmi);
      }));
      EXPECT_TRUE(std::is_sorted(s.j1587Faults.begin(), s.j1587Faults.end(), [](auto& a, auto& b) {
        // Built with make_tuple because the masked and shifted codes are temporaries, to which tie
        // cannot bind.
        return std::make_tuple(a.status, a.mid, a.code & 0xFF, a.code >> 8, a.fmi) <
               std::make_tuple(b.status, b.mid, b.code & 0xFF, b.code >> 8, b.fmi);
      }));
      EXPECT_TRUE(std::is_sorted(s.j1939Ecus.begin(), s.j1939Ecus.end(), [](auto& a, auto& b) {
        return a.sourceAddress < b.sourceAddress;
      }));
      EXPECT_TRUE(std::is_sorted(s.j1587Ecus.begin(), s.j1587Ecus.end(),
                                 [](auto& a, auto& b) { return a.mid < b.mid; }));
      (void)h.truck.Copy(TruckGrid::Dynamic);
      (void)h.status.Drain();
      // Called only to run against the writers; the result is not needed.
      h.store.BuildSaList();
    }
  });
  j1939.join();
  j1587.join();
  // Set after both writers have been joined, so the reader covers their whole run. Without it the
  // reader would never end and its join would hang.
  done = true;
  reader.join();
  // 40 controllers on each bus stay below the limit of 50, so none may be missing, unlike the
  // fault codes.
  EXPECT_EQ(h.store.J1939EcuCount(), 40u);
  EXPECT_EQ(h.store.J1587EcuCount(), 40u);
  EXPECT_EQ(h.truck.Cell(TruckGrid::Dynamic, 3, kColJ1939Metric), "      85.000");
  EXPECT_EQ(h.truck.Cell(TruckGrid::Dynamic, 2, kColJ1587English), "          50");
}

}  // namespace
}  // namespace qbx::diagnostics
