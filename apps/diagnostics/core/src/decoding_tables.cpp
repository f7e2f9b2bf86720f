/*
 * Finds the texts and resolutions that belong to numeric codes. Some tables are scanned by key up
 * to their end row, others are indexed directly by the code, so the row order of the latter
 * matters. A miss on a J1939 FMI, SPN or source address yields a sentence naming the number,
 * whereas the J1587 lookups yield an empty string or 0.
 */
#include "qbx/diagnostics/decoding_tables.h"

#include "qbx/platform/format.h"

namespace qbx::diagnostics {

namespace {

// Linear search from the first row, stopping at the end row.
const char* FindText(std::span<const KeyText> table, std::int32_t key, std::int32_t endKey) {
  for (const auto& row : table) {
    // Tested before the match, so a search for the end key itself finds nothing.
    if (row.key == endKey) break;
    if (row.key == key) return row.text;
  }
  return nullptr;
}

}  // namespace

std::string LookupJ1939FmiText(std::int32_t fmi) {
  if (const char* text = FindText(J1939FmiTable, fmi, kFmiSpnEndKey)) return text;
  return plat::Format("FMI [%d] text was not found.", fmi);
}

std::string LookupSpnText(std::int32_t spn) {
  // J1939 gives SPNs 0-511 the meaning of the J1587 PIDs of the same number.
  if (static_cast<std::uint32_t>(spn) <= 511u) {
    // A match here wins over a row of SpnTable with the same number. Negative SPNs become large in
    // the unsigned test above and skip this scan.
    for (const auto& row : J1587PidTable) {
      if (row.pid == kPidEndKey) break;
      if (row.pid == spn) return row.description;
    }
  }
  if (const char* text = FindText(SpnTable, spn, kFmiSpnEndKey)) return text;
  return plat::Format("SPN [%d] text was not found.", spn);
}

std::string LookupSourceName(std::int32_t address) {
  const std::int32_t low = address & 0xFF;
  if (const char* text = FindText(SourceAddressTable, low, kSourceAddressEndKey)) return text;
  return plat::Format("SRC [%d] Was Not Found", low);
}

std::string LookupPidDescription(std::int32_t pid) {
  if (pid < 0 || static_cast<std::size_t>(pid) >= J1587PidTable.size()) return {};
  const auto& row = J1587PidTable[static_cast<std::size_t>(pid)];
  return row.pid == kPidEndKey ? std::string() : std::string(row.description);
}

std::string LookupMidName(std::uint8_t mid) {
  return mid < MidTable.size() ? MidTable[mid].text : "";
}

std::string LookupJ1587FmiText(std::uint8_t fmi) {
  return fmi < J1587FmiTable.size() ? J1587FmiTable[fmi].text : "";
}

std::string LookupSidText(std::uint8_t mid, std::int32_t sid) {
  if (SidParts.empty()) return {};
  if (sid > 150) {
    // The common part is indexed by the SID itself: SID 151 reads the row 151 places after the
    // part's first.
    const auto& common = SidParts[0];
    if (sid < 0 || static_cast<std::size_t>(sid) >= common.count) return {};
    return SidTable[common.first + static_cast<std::size_t>(sid)].text;
  }
  // By key within the MID's part: a part may lack SID 0 or hold rows out of
  // key order.
  for (const auto& part : SidParts.subspan(1)) {
    for (std::size_t m = 0; m < part.midCount; ++m) {
      if (part.mids[m] != mid) continue;
      for (const auto& row : SidTable.subspan(part.first, part.count)) {
        if (row.key == sid) return row.text;
      }
      // The first part that lists the MID decides; later parts are not searched.
      return {};
    }
  }
  return {};
}

double PidResolution(std::int32_t pid) {
  if (pid < 0 || pid > 511 || static_cast<std::size_t>(pid) >= J1587PidTable.size()) return 0;
  return J1587PidTable[static_cast<std::size_t>(pid)].resolution;
}

}  // namespace qbx::diagnostics
