// The decoding tables as the build generates them, the data files they come
// from, and the generator's handling of a builder's own description file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "qbx/diagnostics/decoding_tables.h"
#include "table_source.h"

namespace qbx::diagnostics {
namespace {

namespace fs = std::filesystem;
namespace tg = tablegen;

// Binary mode keeps the bytes as they are, line ends included. A file that cannot be opened gives
// an empty string and no error, so its absence shows only in later checks.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Pairs each file name with its content, because the generator puts the name and line number into
// its error messages. The folder is fixed at build time by QBX_DIAG_DATA_DIR.
std::vector<tg::SourceFile> CommittedFiles() {
  std::vector<tg::SourceFile> files;
  for (const auto& name : tg::CommittedFileNames()) {
    files.push_back({name, ReadFile(fs::path(QBX_DIAG_DATA_DIR) / name)});
  }
  return files;
}

TEST(DecodingTables, ShapeOfEachTable) {
  struct Case {
    const char* table;
    std::span<const KeyText> rows;
    std::size_t count;       // with the end row, if any
    std::size_t keyIsIndex;  // rows whose key equals their index
    std::int32_t endKey;     // -1: no end row
    const char* endText;
  };
  // The SID table has 256 common rows, 18 parts of 151 rows and one part of 150: 256 + 2718 + 150
  // = 3124. Only its common rows have a key equal to their index, whereas the tables above it have
  // this for every row except an end row.
  const Case cases[] = {
      {"SourceAddressTable", SourceAddressTable, 257, 256, 999, "SENTINALVALUE"},
      {"J1939FmiTable", J1939FmiTable, 33, 32, 999999, "NULL"},
      {"MidTable", MidTable, 256, 256, -1, nullptr},
      {"J1587FmiTable", J1587FmiTable, 256, 256, -1, nullptr},
      {"SidTable", SidTable, 3124, 256, -1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // Fatal, because the loop below indexes the rows by the expected count.
    ASSERT_EQ(c.rows.size(), c.count);
    for (std::size_t i = 0; i < c.keyIsIndex; ++i) ASSERT_EQ(c.rows[i].key, std::int32_t(i));
    if (c.endKey >= 0) {
      EXPECT_EQ(c.rows.back().key, c.endKey);
      EXPECT_STREQ(c.rows.back().text, c.endText);
    }
  }
  // SpnTable holds the given rows (and a builder's), always closed by its end row.
  ASSERT_FALSE(SpnTable.empty());
  EXPECT_EQ(SpnTable.back().key, 999999);
  EXPECT_STREQ(SpnTable.back().text, "NULL");

  // PIDs 0 to 511 on two pages, and one end row.
  ASSERT_EQ(J1587PidTable.size(), 513u);
  for (std::int32_t pid = 0; pid < 512; ++pid) {
    const auto& row = J1587PidTable[static_cast<std::size_t>(pid)];
    ASSERT_EQ(row.pid, pid);
    // The two-byte range repeats on the second page: 128 + 256 = 384 to 191 + 256 = 447. PIDs 213
    // and 214 lie outside both and have lengths of their own.
    const bool two = (pid >= 128 && pid <= 191) || (pid >= 384 && pid <= 447);
    const int length = pid == 213 ? 3 : pid == 214 ? 6 : two ? 2 : 1;
    EXPECT_EQ(row.dataLength, length) << "PID " << pid;
  }
  EXPECT_EQ(J1587PidTable.back().pid, 999);
  EXPECT_STREQ(J1587PidTable.back().description, "Sentinel");

  EXPECT_EQ(TripResetTable.size(), 36u);
  // 36 parameters and the end row with PGN -1.
  ASSERT_EQ(J1939ParameterTable.size(), 37u);
  EXPECT_EQ(J1939ParameterTable.back().pgn, -1);
}

TEST(DecodingTables, SidPartsInTheirOrderWithTheirKeys) {
  // The MIDs that share one part, and the text of its SID 1, which serves to recognise the part.
  struct Part {
    std::vector<int> mids;
    const char* sid1;
  };
  // Listed in the order of the table, which is not sorted by MID: 178 stands after 222. A new part
  // must be entered here at its own position, since the loop compares by index.
  const Part parts[] = {{{128}, "Injector Cylinder #1"},
                        {{130}, "C1 Solenoid Valve"},
                        {{136, 137, 138, 139}, "Wheel Sensor ABS Axle 1 Left"},
                        {{140, 234}, "Left Fuel Level Sensor"},
                        {{142}, "Timing Sensor"},
                        {{143}, "Injector Cylinder #1"},
                        {{146}, "Evaporator Temperature Sensor"},
                        {{150, 151, 152, 153}, "Solenoid Valve Axle 1 Right"},
                        {{162, 191}, "Dead Reckoning Unit"},
                        {{163}, "Transceiver Antenna"},
                        {{166, 167, 168, 169}, "Operator Control Panel (OCP"},
                        {{177}, "Heater Circuit #1"},
                        {{190}, "Refrigerant Charge"},
                        {{217, 218}, "Auxiliary input #1"},
                        {{219}, "Forward Antenna"},
                        {{222}, "Retarder Enable Solenoid Valve"},
                        {{178}, "Battery Positive Input"},
                        {{232}, "Driver Air Bag Ignitor Loop"},
                        {{248}, "Forward View Imager System"}};
  ASSERT_EQ(SidParts.size(), std::size(parts) + 1);
  // Part 0 holds the common texts and belongs to no MID, hence the extra one in the size above and
  // the i + 1 below.
  EXPECT_EQ(SidParts[0].midCount, 0);
  EXPECT_EQ(SidParts[0].first, 0);
  EXPECT_EQ(SidParts[0].count, 256);
  // Where the next part must start. Each part begins where the one before it ended, so gaps and
  // overlaps both show up.
  std::size_t next = 256;
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    const auto& part = SidParts[i + 1];
    const auto& want = parts[i];
    SCOPED_TRACE("part of MID " + std::to_string(want.mids[0]));
    ASSERT_EQ(part.midCount, want.mids.size());
    for (std::size_t m = 0; m < want.mids.size(); ++m) EXPECT_EQ(part.mids[m], want.mids[m]);
    EXPECT_EQ(part.first, next);
    // This part alone has no SID 0: its keys run from 1 to 150, which makes 150 rows instead of
    // 151.
    const bool is146 = want.mids[0] == 146;
    EXPECT_EQ(part.count, is146 ? 150 : 151);
    next += part.count;
    std::set<std::int32_t> keys;
    for (const auto& row : SidTable.subspan(part.first, part.count)) keys.insert(row.key);
    // Together with the smallest and largest key below, this proves that no SID is missing: 151
    // different whole numbers from 0 to 150 leave no gap.
    EXPECT_EQ(keys.size(), part.count) << "duplicate keys";
    EXPECT_EQ(*keys.begin(), is146 ? 1 : 0);
    EXPECT_EQ(*keys.rbegin(), 150);
    // Every MID of a shared part must lead to it, not just the first one.
    for (const int mid : want.mids) {
      EXPECT_EQ(LookupSidText(static_cast<std::uint8_t>(mid), 1), want.sid1);
    }
  }
  EXPECT_EQ(next, 3124u);
  // The part of MIDs 140 and 234 holds SID 16 before SID 15.
  const auto& p140 = SidParts[4];
  // Within a part the position is not the SID, so a lookup has to compare keys. Reading by index
  // would return the text of SID 16 for SID 15.
  EXPECT_EQ(SidTable[p140.first + 15].key, 16);
  EXPECT_EQ(SidTable[p140.first + 16].key, 15);
}

TEST(DecodingTables, NoDuplicateKeys) {
  // The SID table is left out because its numbers repeat from part to part by design; their
  // uniqueness within a part is checked in the test above.
  const std::pair<const char*, std::span<const KeyText>> tables[] = {
      {"SourceAddressTable", SourceAddressTable},
      {"J1939FmiTable", J1939FmiTable},
      {"SpnTable", SpnTable},
      {"MidTable", MidTable},
      {"J1587FmiTable", J1587FmiTable}};
  for (const auto& [name, rows] : tables) {
    std::set<std::int32_t> keys;
    // The second member of the result is false when the key was already in the set.
    for (const auto& row : rows) EXPECT_TRUE(keys.insert(row.key).second) << name << " " << row.key;
  }
  std::set<std::int32_t> pids;
  for (const auto& row : J1587PidTable) EXPECT_TRUE(pids.insert(row.pid).second) << row.pid;
  // A parameter is found by PGN and SPN together, so only the pair has to be unique.
  std::set<std::pair<std::int32_t, std::int32_t>> parameters;
  for (const auto& row : J1939ParameterTable) {
    EXPECT_TRUE(parameters.insert({row.pgn, row.spn}).second) << row.pgn << "/" << row.spn;
  }
}

// Reads the row straight from the table. LookupSpnText would answer from the PID table for the
// SPNs below 512 and hide a wrong row here.
std::string SpnRow(std::int32_t spn) {
  for (const auto& row : SpnTable) {
    if (row.key == spn) return row.text;
  }
  return "<none>";
}

TEST(DecodingTables, GivenTextsAndLookups) {
  struct Case {
    std::string got;
    const char* want;
  };
  // Texts made of a prefix and the number, such as SA 37, are neutral ones for keys without a
  // given text. A builder's own text takes their place, so these expectations belong to tables
  // that have none for the key. For SIDs the common text applies above 150 even when the MID has
  // no part: MID 7 finds SID 200, while MID 0 finds nothing for SID 0.
  const Case cases[] = {
      {LookupSourceName(0), "Engine #1"},
      {LookupSourceName(1), "Engine #2"},
      {LookupSourceName(2), "Turbocharger"},
      {LookupSourceName(3), "Transmission #1"},
      {LookupSourceName(127), "Reserved by SAE"},
      {LookupSourceName(128), "Industry Group Specific"},
      {LookupSourceName(200), "Industry Group Specific"},
      {LookupSourceName(247), "Industry Group Specific"},
      {LookupSourceName(248), "Reserved for future use"},
      {LookupSourceName(249), "Off Board Diagnostic-Service Tool #1"},
      {LookupSourceName(250), "Off Board Diagnostic-Service Tool #2"},
      {LookupSourceName(251), "On-Board Data Logger"},
      {LookupSourceName(252), "Reserved for Experimental Use"},
      {LookupSourceName(253), "Reserved for OEM"},
      {LookupSourceName(254), "NULL Address"},
      {LookupSourceName(255), "Global Address"},
      {LookupSourceName(0x100), "Engine #1"},  // low 8 bits
      {LookupSourceName(37), "SA 37"},         // neutral
      {LookupJ1939FmiText(0), "Data Valid But Above Normal Operational Range - Most Severe Level"},
      {LookupJ1939FmiText(1), "Data Valid But Below Normal Operational Range - Most Severe Level"},
      {LookupJ1939FmiText(2), "Data Erratic, Intermittent, Or Incorrect"},
      {LookupJ1939FmiText(3), "Voltage Above Normal, Or Shorted To High Source"},
      {LookupJ1939FmiText(4), "Voltage Below Normal, Or Shorted To Low Source"},
      {LookupJ1939FmiText(5), "Current Below Normal Or Open Circuit"},
      {LookupJ1939FmiText(6), "Current Above Normal Or Grounded Circuit"},
      {LookupJ1939FmiText(7), "Mechanical System Not Responding Or Out Of Adjustment"},
      {LookupJ1939FmiText(8), "Abnormal Frequency Or Pulse Width Or Period"},
      {LookupJ1939FmiText(9), "Abnormal Update Rate"},
      {LookupJ1939FmiText(10), "Abnormal Rate Of Change"},
      {LookupJ1939FmiText(11), "Root Cause Not Known"},
      {LookupJ1939FmiText(12), "Bad Intelligent Device Or Component"},
      {LookupJ1939FmiText(13), "Out Of Calibration"},
      {LookupJ1939FmiText(14), "Special Instructions"},
      {LookupJ1939FmiText(15), "Data Valid But Above Normal Operating Range- Least Severe Level"},
      {LookupJ1939FmiText(16),
       "Data Valid But Above Normal Operating Range- Moderately Severe Level"},
      {LookupJ1939FmiText(17), "Data Valid But Below Normal Operating Range- Least Severe Level"},
      {LookupJ1939FmiText(18),
       "Data Valid But Below Normal Operating Range- Moderately Severe Level"},
      {LookupJ1939FmiText(19), "Received Network Data In Error"},
      {LookupJ1939FmiText(20), "Reserved For SAE Assignment"},
      {LookupJ1939FmiText(30), "Reserved For SAE Assignment"},
      {LookupJ1939FmiText(31), "Not Available Or Condition Exists"},
      {LookupJ1939FmiText(32), "FMI [32] text was not found."},
      // SPNs below 512 are looked up in the PID table first, so these rows
      // serve only a PID table without them.
      {SpnRow(16), "Engine Fuel Filter (Suction Side) Differential Pressure (see also SPN 1382)"},
      {SpnRow(18), "Engine Extended Range Fuel Pressure"},
      {SpnRow(19), "Engine Extended Range Engine Oil Pressure"},
      {LookupSpnText(16), "PID 16"},
      {LookupSpnText(524287), "Manufacturer Assignable SPN"},
      {LookupSpnText(0), "Request Parameter"},  // SPNs 0-511 read the PID table
      {LookupSpnText(100), "PID 100"},
      {LookupSpnText(600), "SPN [600] text was not found."},
      {LookupPidDescription(0), "Request Parameter"},
      {LookupPidDescription(254), "Page 1 DLE - Data Link Escape"},
      {LookupPidDescription(255), "Page 1 PID Extension (for a PAGE 2 PID"},
      {LookupPidDescription(511), "Page 2 Extension (for a PAGE 3 PID"},
      {LookupPidDescription(171), "PID 171"},
      {LookupMidName(0), "J1708_MID:Range = Engine"},
      {LookupMidName(7), "J1708_MID:Range = Engine"},
      {LookupMidName(8), "J1708_MID:MID 8"},
      {LookupMidName(69), "J1708_MID:Set aside for J1922"},
      {LookupMidName(86), "J1708_MID:Set aside for J1922"},
      {LookupMidName(111), "J1708_MID:Factory Electronic Module Tester"},
      {LookupMidName(112), "J1708_MID:Unassigned - Available for Use"},
      {LookupMidName(127), "J1708_MID:Unassigned - Available for Use"},
      {LookupMidName(128), "Engine #1"},
      {LookupMidName(129), "Turbocharger"},
      {LookupMidName(130), "Transmission"},
      {LookupMidName(200), "MID 200"},
      {LookupMidName(238), "Idle Adjust System"},
      {LookupMidName(239), "Reserved - TBA"},
      {LookupMidName(255), "Reserved - TBA"},
      {LookupSidText(0, 0), ""},  // MID 0 has no SID part
      {LookupSidText(128, 0), "SID 0"},
      {LookupSidText(128, 12), "SID 12"},
      {LookupSidText(128, 200), "SID 200"},  // the common text above 150
      {LookupSidText(7, 200), "SID 200"},
      {LookupSidText(146, 0), ""},  // MID 146 has no SID 0
      {LookupSidText(146, 5), "SID 5"},
      {LookupSidText(140, 15), "SID 15"},
      {LookupSidText(140, 16), "SID 16"},
      {LookupSidText(234, 16), "SID 16"},
      {std::string(SidTable[0].text), "Common SID Undefined"},
      {std::string(SidTable[150].text), "Common SID Undefined"},
      {LookupJ1587FmiText(0), "Data valid but above normal operational range"},
      {LookupJ1587FmiText(1), "Data valid but below normal operational range"},
      {LookupJ1587FmiText(2), "Data erratic, intermittent, or incorrect"},
      {LookupJ1587FmiText(3), "Voltage above normal or shorted high"},
      {LookupJ1587FmiText(4), "Voltage below normal or shorted low"},
      {LookupJ1587FmiText(5), "Current below normal or open circuit"},
      {LookupJ1587FmiText(6), "Current above normal or grounded circuit"},
      {LookupJ1587FmiText(7), "Mechanical system not responding properly"},
      {LookupJ1587FmiText(8), "Abnormal frequency, pulse width, or period"},
      {LookupJ1587FmiText(9), "Abnormal update rate"},
      {LookupJ1587FmiText(10), "Abnormal rate of change"},
      {LookupJ1587FmiText(11), "Failure mode not identifiable"},
      {LookupJ1587FmiText(12), "Bad intelligent device or component"},
      {LookupJ1587FmiText(13), "Out of Calibration"},
      {LookupJ1587FmiText(14), "Special Instructions"},
      {LookupJ1587FmiText(15), "Reserved for assignment by the SAE Subcommittee"},
      {LookupJ1587FmiText(16), "FMI Undefined"},
      {LookupJ1587FmiText(255), "FMI Undefined"},
  };
  // Not fatal, so one run shows all wrong texts.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // Both the texts and their order are fixed, as the rows are compared by index. SPN codes are
  // padded to four digits, as in SPN-0244.
  const std::pair<const char*, const char*> trips[] = {
      {"Trip distance", "SPN-0244"},
      {"Trip fuel", "SPN-0182"},
      {"High resolution trip distance", "SPN-0918"},
      {"Trip compression brake distance", "SPN-0990"},
      {"Trip service brake applications", "SPN-0993"},
      {"Trip maximum engine speed", "SPN-1013"},
      {"Trip average engine speed", "SPN-1014"},
      {"Trip drive average load factor", "SPN-1015"},
      {"Trip average fuel rate", "SPN-1029"},
      {"Trip average fuel rate (Gaseous)", "SPN-1031"},
      {"Aftertreatment 1 Trip Fuel Used", "SPN-3733"},
      {"Aftertreatment 1 Trip Active Regeneration Time", "SPN-3734"},
      {"Aftertreatment 1 Trip Disabled Time", "SPN-3735"},
      {"Aftertreatment 1 Trip Number of Active Regenerations", "SPN-3736"},
      {"Aftertreatment 1 Trip Passive Regeneration Time", "SPN-3737"},
      {"Aftertreatment 1 Trip Number of Passive Regenerations", "SPN-3738"},
      {"Aftertreatment 1 Trip Number of Active Regeneration Inhibit Requests", "SPN-3739"},
      {"Aftertreatment 1 Trip Number of Active Regeneration Manual Requests", "SPN-3740"},
      {"Aftertreatment 2 Trip Fuel Used", "SPN-3741"},
      {"Aftertreatment 2 Trip Active Regeneration Time", "SPN-3742"},
      {"Aftertreatment 2 Trip Disabled Time", "SPN-3743"},
      {"Aftertreatment 2 Trip Number of Active Regenerations", "SPN-3744"},
      {"Aftertreatment 2 Trip Passive Regeneration Time", "SPN-3745"},
      {"Aftertreatment 2 Trip Number of Passive Regenerations", "SPN-3746"},
      {"Aftertreatment 2 Trip Number of Active Regeneration Inhibit Requests", "SPN-3747"},
      {"Aftertreatment 2 Trip Number of Active Regeneration Manual Requests", "SPN-3748"},
      {"Aftertreatment 2 Trip Information", "PGN-64888"},
      {"Aftertreatment 1 Trip Information", "PGN-64889"},
      {"Trip time information #2", "PGN-65200"},
      {"Trip time information #1", "PGN-65204"},
      {"Trip shutdown information", "PGN-65205"},
      {"Trip vehicle speed/cruise distance information", "PGN-65206"},
      {"Trip fuel information (Gaseous)", "PGN-65208"},
      {"Trip fuel information", "PGN-65209"},
      {"Trip distance information", "PGN-65210"},
      {"Trip fan information", "PGN-65211"},
  };
  // Fatal, because a shorter table would be read past its end below.
  ASSERT_EQ(TripResetTable.size(), std::size(trips));
  for (std::size_t i = 0; i < std::size(trips); ++i) {
    EXPECT_STREQ(TripResetTable[i].description, trips[i].first) << i;
    EXPECT_STREQ(TripResetTable[i].code, trips[i].second) << i;
  }
}

TEST(DecodingTables, ResolutionsOfTheDecodedPids) {
  struct Case {
    int pid;
    double resolution;
    const char* units;
  };
  // The resolutions are compared exactly, without a tolerance. This works because equal literals
  // give equal doubles, and 1.0 / 256 is a power of two and has no rounding error.
  const Case cases[] = {
      {38, 0.5, "%"},          {46, 1, "PSI"},          {84, 0.5, "mph"},
      {91, 0.4, "%"},          {92, 0.5, "%"},          {96, 0.5, "%"},
      {100, 0.5, "PSI"},       {110, 1, "degF"},        {127, 2, "PSI"},
      {158, 0.05, "Volts"},    {167, 0.05, "Volts"},    {168, 0.05, "Volts"},
      {171, 0.25, "degF"},     {172, 0.25, "degF"},     {174, 0.25, "degF"},
      {177, 0.25, "degF"},     {182, 0.125, "gal"},     {184, 1.0 / 256, "mpg"},
      {185, 1.0 / 256, "mpg"}, {190, 0.25, "rpm"},      {235, 0.05, "hours"},
      {246, 0.05, "hours"},    {247, 0.05, "hours"},    {248, 0.05, "hours"},
      {236, 0.125, "gallons"}, {250, 0.125, "gallons"}, {244, 0.1, "miles"},
      {245, 0.1, "miles"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PidResolution(c.pid), c.resolution) << c.pid;
    // The PID can serve as the index because ShapeOfEachTable requires every row to stand at its
    // own number.
    EXPECT_STREQ(J1587PidTable[static_cast<std::size_t>(c.pid)].units, c.units) << c.pid;
  }
}

// A parameter row is consistent when its minimum is its offset and its maximum
// the largest valid raw value (0xFA.., below the not-available codes) scaled.
std::string CheckParameterRow(const J1939ParameterRow& row) {
  // The largest raw value still valid for the length of the field. One byte with 1 degree per bit
  // and an offset of -40 gives 250 - 40 = 210 as the maximum.
  double rawMax = 0;
  switch (row.length) {
    case 1:
      rawMax = 0xFA;
      break;
    case 2:
      rawMax = 0xFAFF;
      break;
    case 4:
      rawMax = 0xFAFFFFFFu;
      break;
    default:
      // Only lengths of 1, 2 and 4 bytes are scaled; any other one is reported as the fault.
      return "length";
  }
  if (row.minimum != row.offset) return "minimum";
  const double want = rawMax * row.resolution + row.offset;
  // The fixed 0.05 allows for a maximum written with one decimal: 64255 / 256 = 250.996 may stand
  // as 251.0. The relative part allows for large numbers, about 21 for the odometer's 21 thousand
  // million metres.
  if (std::fabs(row.maximum - want) > 0.05 + 1e-9 * std::fabs(want)) return "maximum";
  return "";
}

TEST(DecodingTables, ParameterRangesMatchTheirScaling) {
  for (const auto& row : J1939ParameterTable) {
    // The end row has no scaling to check and is the last one.
    if (row.pgn == -1) break;
    SCOPED_TRACE(row.name);
    // Documented exceptions: engine load runs to 125 %, the gear rows are not
    // scaled (the decoder reads their characters).
    if (row.spn == 92) {
      // At 1 % per bit the raw limit would allow 250 %, so the general rule would reject this row.
      // The lower maximum is what makes a raw 126 read as out of range.
      EXPECT_EQ(row.maximum, 125);
      continue;
    }
    if (row.pgn == 61445) continue;
    EXPECT_EQ(CheckParameterRow(row), "");
  }
  // The high-resolution odometer with its maximum written as km, not metres:
  // any truck past 21,055 km would show out of range.
  const J1939ParameterRow highResAsKm{"High Res ODO", 65217, 917, 4, 1, 5, "m", 0, 0, 21055406};
  // Shows that the check can fail: 0xFAFFFFFF x 5 m is 21055406075 m, a thousand times the maximum
  // in this row.
  EXPECT_EQ(CheckParameterRow(highResAsKm), "maximum");
}

// The committed data: every row's provenance is given or structure, and the
// folder holds exactly the files its README lists.
TEST(DecodingTableData, ProvenanceAndFolderContents) {
  const fs::path dir(QBX_DIAG_DATA_DIR);
  const std::string readme = ReadFile(dir / "README");
  std::set<std::string> listed;
  std::istringstream lines(readme);
  std::string line;
  while (std::getline(lines, line)) {
    // The first word of the line, or the whole line if it has no blank.
    const std::string first = line.substr(0, line.find(' '));
    // A name counts as listed only when something follows it on the line, so a bare file name
    // without a description does not count.
    if (!first.empty() && (first.ends_with(".tsv") || first == "README") &&
        line.size() > first.size()) {
      listed.insert(first);
    }
  }
  std::set<std::string> present;
  for (const auto& entry : fs::directory_iterator(dir)) {
    present.insert(entry.path().filename().string());
  }
  // Compared as whole sets, so it fails for a file that is not listed as well as for a listed file
  // that is not there. The README is in the folder too and has to list itself.
  EXPECT_EQ(present, listed);
  for (const auto& name : tg::CommittedFileNames()) EXPECT_TRUE(listed.contains(name)) << name;

  for (const auto& name : present) {
    // Of the folder's files only the tables have rows with a provenance; the README is skipped.
    if (!name.ends_with(".tsv")) continue;
    std::istringstream in(ReadFile(dir / name));
    int number = 0;
    while (std::getline(in, line)) {
      // Counted before blank lines and remarks are skipped, so the number in a failure is the real
      // line of the file.
      ++number;
      if (line.empty() || line[0] == '#') continue;
      // The provenance is the last column. In a row without a tab, rfind returns npos, adding 1
      // wraps to 0, and the whole line is compared, so such a row fails as well.
      const std::string provenance = line.substr(line.rfind('\t') + 1);
      EXPECT_TRUE(provenance == "given" || provenance == "structure") << name << ":" << number;
    }
  }
}

TEST(DecodingTableGenerator, TakesABuildersFile) {
  auto tables = tg::ParseCommitted(CommittedFiles());
  // The builder's texts go in before the neutral ones, which then fill only the keys still without
  // a text. The last row has a further column, so a provenance is accepted but not required.
  tg::ApplyBuilderFile(tables, {"builder.tsv",
                                "# invented texts\n"
                                "source_address\t37\tInvented controller\n"
                                "source_address\t0\tSomething else\n"
                                "spn\t600\tInvented parameter six hundred\n"
                                "sid.146\t5\tInvented sensor\tlicensed\n"});
  tg::FillNeutralTexts(tables);
  // Searches by key, because a builder's row can be added to a table such as spn, where the
  // position says nothing about the key.
  const auto text = [&](const std::string& table, std::int64_t key) {
    for (const auto& row : tables.text.at(table).rows) {
      if (row.key == key) return row.text;
    }
    return std::string("<none>");
  };
  EXPECT_EQ(text("source_address", 37), "Invented controller");
  EXPECT_EQ(text("source_address", 0), "Engine #1");  // a given text stays
  EXPECT_EQ(text("source_address", 38), "SA 38");
  // The committed SPN rows have none for 600, so this row was added and did not replace a neutral
  // text.
  EXPECT_EQ(text("spn", 600), "Invented parameter six hundred");
  EXPECT_EQ(tables.text.at("spn").rows.back().key, 999999);  // still the end row
  EXPECT_EQ(text("sid.146", 5), "Invented sensor");
  const std::string code = tg::EmitCpp(tables);
  // The generated source must hold the new row too, not only the tables in memory.
  EXPECT_NE(code.find("{600, \"Invented parameter six hundred\"}"), std::string::npos);
}

TEST(DecodingTableGenerator, RefusesABadBuildersFile) {
  struct Case {
    const char* what;
    std::string content;
    // File name, line and the beginning of the reason; the rest of the wording is free to change.
    const char* error;  // expected start of the message
  };
  const Case cases[] = {
      {"duplicate key", "spn\t600\tOne\nspn\t600\tTwo\n", "builder.tsv:2: duplicate key"},
      {"duplicate neutral key", "mid\t200\tOne\n\nmid\t200\tTwo\n", "builder.tsv:3: duplicate key"},
      {"overlong text", "spn\t600\t" + std::string(200, 'x') + "\n", "builder.tsv:1: text longer"},
      {"control character", "spn\t600\tA\x01z\n", "builder.tsv:1: text holds"},
      {"missing column", "spn\t600\n", "builder.tsv:1: expected"},
      {"key not a number", "spn\tsix\tText\n", "builder.tsv:1: not a number"},
      {"unknown table", "pgn\t1\tText\n", "builder.tsv:1: unknown table"},
      {"key outside the table", "source_address\t256\tText\n", "builder.tsv:1: key 256"},
  };
  for (const auto& c : cases) {
    // Parsed again for every case, so that rows taken over before an error cannot cause a
    // duplicate in the next one.
    auto tables = tg::ParseCommitted(CommittedFiles());
    try {
      tg::ApplyBuilderFile(tables, {"builder.tsv", c.content});
      // Reached only when nothing was thrown. It records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const tg::TableError& e) {
      // rfind with position 0 returns 0 only if the message starts with the expected text.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << c.what << ": " << e.what();
    }
  }
}

TEST(DecodingTableGenerator, RefusesMalformedCommittedRows) {
  auto files = CommittedFiles();
  for (auto& f : files) {
    // MID 5 already has a row, so this one is a duplicate. The file must end with a line break, or
    // the new text would run into its last row.
    if (f.name == "mids.tsv") f.content += "mid\t5\t\tstructure\n";
  }
  try {
    tg::ParseCommitted(files);
    ADD_FAILURE() << "duplicate key accepted";
  } catch (const tg::TableError& e) {
    EXPECT_NE(std::string(e.what()).find("mids.tsv:258: duplicate key 5"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace qbx::diagnostics
