#pragma once
// CRP1210Client: the client side of the RP1210 interface that the diagnostics,
// link test and INI repair programs contain. It finds the RP1210
// implementations installed through the main RP1210 INI file and their vendor
// INI files, loads the chosen vendor's library by its implementation name and
// calls it through a table of entry points, and sends the programs' requests,
// fault clears, trip resets and commands.
//
// Works with any vendor's RP1210 library: it relies only on the RP1210 entry
// points, their arguments and the message formats of the interface.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qbx/platform/library.h"
#include "qbx/rp1210/rp1210_api.h"
#include "qbx/rp1210client/function_table.h"
#include "qbx/rp1210client/report_sink.h"

namespace qbx::rp1210client {

// The keys of a vendor INI's [VendorInformation] section, in record order.
enum class VendorKey : int {
  kName,
  kAddress1,
  kAddress2,
  kCity,
  kState,
  kCountry,
  kPostal,
  kTelephone,
  kFax,
  kMessageString,
  kErrorString,
  kTimestampWeight,
  kDevices,
  kProtocols,
  kVendorUrl,
  kAutoDetectCapable,
  kVersion,
  kRP1210,
  kDebugLevel,
  kDebugFile,
  kDebugMode,
  kDebugFileSize,
  kNumberOfRtsCtsSessions,
  kCanFormatsSupported,
  kJ1939FormatsSupported,
  kJ1708FormatsSupported,
  kIso15765FormatsSupported,
};
inline constexpr std::size_t kVendorKeyCount = 27;
extern const std::array<const char*, kVendorKeyCount> kVendorInformationKeys;

// One [DeviceInformation<id>] of a vendor. Absent keys stay empty optionals.
struct RP1210DeviceRecord {
  // DeviceDescription up to its last comma (all of it without a comma).
  std::optional<std::string> description;
  std::optional<std::string> deviceName;
  std::optional<std::string> deviceParams;
  // What follows that last comma, as written; "Auto" without a comma.
  std::optional<std::string> connection;
  std::int16_t deviceId = 0;
};

// One [ProtocolInformation<n>] of a vendor.
struct RP1210ProtocolRecord {
  std::optional<std::string> description;
  std::optional<std::string> protocolString;
  std::optional<std::string> protocolParams;
  std::optional<std::string> protocolSpeed;
  // The ids of the devices that offer the protocol, cleaned to digits and commas.
  std::optional<std::string> devices;
};

struct RP1210VendorRecord {
  // The vendor INI file as found in the Windows directory.
  std::string iniPath;
  // Its file name without the final ".INI", upper-cased: the name the vendor is
  // listed and looked up by, and its library's implementation name.
  std::string vendorName;
  // [VendorInformation] values in VendorKey order; Devices and Protocols cleaned.
  std::array<std::optional<std::string>, kVendorKeyCount> information;
  std::vector<RP1210DeviceRecord> devices;
  std::vector<RP1210ProtocolRecord> protocols;

  const std::optional<std::string>& Info(VendorKey key) const {
    return information[static_cast<std::size_t>(key)];
  }
};

// How far LoadRP1210Vendors went through the APIImplementations list: the
// names it examined (loaded, skipped or refused), counted as the entries that
// hold something once white space is removed, and whether those were all. It
// stops at the vendor table's limit, and the name that runs past the value's
// 499 characters, with every one after it, is not examined: what was read of
// it is not the name the file gives.
struct ImplementationsScan {
  std::size_t examinedNames = 0;
  bool complete = true;
};

class CRP1210Client {
 public:
  // Limits of the vendor table; entries past them are skipped with one line on
  // standard output.
  static constexpr std::size_t kMaxVendors = 50;
  static constexpr std::size_t kMaxDevices = 250;
  static constexpr std::size_t kMaxProtocols = 250;
  // INI values count up to 499 characters, as read into 500-byte buffers.
  static constexpr std::uint32_t kIniValueSize = 500;
  // The main RP1210 INI file in the Windows directory.
  static constexpr const char* kMainIniName = "rp121032.ini";

  CRP1210Client();
  ~CRP1210Client();
  CRP1210Client(const CRP1210Client&) = delete;
  CRP1210Client& operator=(const CRP1210Client&) = delete;

  // ---- The program's face ---------------------------------------------------
  // The caption of every box the client shows; each program sets its own title
  // before discovery.
  void SetProgramTitle(std::string title);
  const std::string& ProgramTitle() const { return programTitle_; }
  // An OK box without owner, captioned with the program's title.
  int ShowMessage(const std::string& text) const;

  // ---- Discovery --------------------------------------------------------------
  // Fills the vendor table from the main RP1210 INI file and the vendor INI
  // files (a second call starts from an empty table). Returns the vendor count.
  std::int16_t LoadRP1210Vendors();
  std::int16_t VendorCount() const { return static_cast<std::int16_t>(vendors_.size()); }
  // The last LoadRP1210Vendors' way through the list. A program that rewrites
  // or judges the list must leave the names it did not examine alone.
  const ImplementationsScan& Scan() const { return scan_; }
  const std::vector<RP1210VendorRecord>& Vendors() const { return vendors_; }
  // First vendor of that name, ignoring case; nullptr when none is loaded.
  const RP1210VendorRecord* FindVendor(std::string_view vendorName) const;
  // The protocol strings offered for a device of a vendor, in list order.
  std::vector<std::string> ProtocolStrings(std::string_view vendorName, long deviceId) const;

  // List texts for the programs' choice boxes, entries joined by "|". Render
  // them only at the edge: a '|' or ',' inside a vendor's texts is not escaped.
  // "NAME,Name|..."; returns the vendor count.
  int GetVendorList(std::string& list) const;
  // "%3d,%s,%s" of id, description, connection per device; returns the device
  // count, 0 when no loaded vendor has that name.
  int GetDeviceList(std::string_view vendorName, std::string& list) const;
  // Protocol strings whose device list holds the id (compared as numbers);
  // returns the number listed.
  int GetProtocolList(std::string_view vendorName, long deviceId, std::string& list) const;
  // The vendor names joined by "|"; returns the vendor count.
  int GetImplementationNames(std::string& list) const;

  static bool FileExists(const std::string& path);

  // ---- Binding a vendor library -------------------------------------------------
  // Loads a library by file name ("%s.DLL" of the implementation name; the
  // platform loader maps it to the Linux file and never searches the current
  // folder) and binds its entry points. The previous library is released
  // first, also when the new one then fails, but never while a client it opened
  // is still connected or a worker still uses it: then nothing changes and the
  // result is 0 with the reason in LoadStatus(). Returns 1 when bound.
  int LoadRP1210Library(const std::string& fileName);
  // LoadRP1210Library of "%s.DLL" of an implementation name.
  int LoadVendorLibrary(std::string_view implementationName);
  // Binds a table resolved elsewhere (an implementation in the program itself,
  // a test double) under the same rules; no library is loaded. 1 when the
  // required entries are all there.
  int UseFunctionTable(const RP1210FunctionTable& table);
  // Releases the bound library and clears the table; refused (false) while in use.
  bool UnloadRP1210Library();

  const RP1210FunctionTable& Functions() const { return table_; }
  bool IsBound() const { return table_.Complete(); }
  // Why the last load, bind or unload did not happen ("" after a success).
  const std::string& LoadStatus() const { return loadStatus_; }

  // Calls through the table that count the clients opened with the bound
  // library, so that it is never released under an open client. An unbound
  // table gives kErrDllNotInitialized.
  short ClientConnect(rp1210::WindowHandle window, short deviceId, const char* protocol,
                      long txBufferSize, long rxBufferSize, short isAppPacketizing);
  short ClientDisconnect(short clientId);
  short SendCommand(short command, short clientId, char* data, short length);
  short SendMessage(short clientId, const char* message, short length, short notify,
                    short block) const;
  int OpenClientCount() const;

  // Held by every worker thread that calls into the bound library, for as long
  // as it may call: while one is held the library is neither replaced nor
  // released (a worker that outlived its stop wait keeps it mapped).
  class LibraryUse {
   public:
    LibraryUse() = default;
    explicit LibraryUse(std::shared_ptr<std::atomic<int>> counter);
    ~LibraryUse();
    LibraryUse(LibraryUse&& other) noexcept;
    LibraryUse& operator=(LibraryUse&& other) noexcept;
    LibraryUse(const LibraryUse&) = delete;
    LibraryUse& operator=(const LibraryUse&) = delete;

   private:
    std::shared_ptr<std::atomic<int>> counter_;
  };
  LibraryUse AcquireLibraryUse() const;
  int LibraryUseCount() const { return uses_->load(); }

  // ---- Error report -----------------------------------------------------------
  // Three pieces to each stream and into the text (cleared first, then cut at
  // its size): "<function>: <library text>", the standard name and code with
  // the library's text (or the undefined-code line), and an empty line.
  void PrintRP1210Error(std::string_view functionName, short code, const ReportSink& sink) const;

  // ---- Builders: the messages and commands the programs send ------------------
  // Command 3. Returns the RP1210 result; the report (success line or error)
  // goes to the sink.
  short SetAllFiltersToPass(short clientId, const ReportSink& sink);
  // Command 19 with the program's NAME, waiting for the claim to go out.
  // 1 claimed (the OK line to the streams only), 0 failed (error report).
  int ProtectJ1939Address(short clientId, std::uint8_t address, const ReportSink& sink);
  // Request of a PGN. Source 255 (no address held) sends nothing and gives 0.
  // Sent messages are rendered to the streams; failures reported there.
  // *result (may be null) receives the send's RP1210 result (0 when nothing
  // was sent).
  int SendRequestPGN(short clientId, std::uint32_t pgn, std::FILE* out1, std::FILE* out2,
                     std::uint8_t source, std::uint8_t destination, short* result = nullptr);
  // J1587 request of a PID from own MID; *result as above.
  int SendJ1587Request(short clientId, std::uint8_t pid, std::FILE* out1, std::FILE* out2,
                       std::uint8_t ownMid, short* result = nullptr);
  // DM3 request from the program's own claimed address. With source 255
  // nothing is sent: the result is 0 and *result 0 (a sent message that
  // succeeds returns 1). *result (may be null) receives the RP1210 result.
  int SendJ1939FaultClear(short* result, short clientId, std::uint8_t source,
                          std::uint8_t destination);
  // J1587 fault clear as MID 172, then 100 ms for the target to act.
  int SendJ1587FaultClear(short* result, short clientId, std::uint8_t targetMid);
  // Trip reset (trip group 1). Source 255 sends nothing: a line to the streams,
  // 0 and *result 0. A failure is reported to the streams and in a box.
  int SendTripReset(short* result, short clientId, std::uint8_t source, std::uint8_t destination,
                    std::FILE* out1, std::FILE* out2);

 private:
  bool ReadVendorInformation(const std::string& path, RP1210VendorRecord& vendor);
  bool ReadDeviceInformation(const std::string& path, RP1210VendorRecord& vendor);
  bool ReadProtocolInformation(const std::string& path, RP1210VendorRecord& vendor);
  std::string CleanDevicesListWithMessages(std::string_view text) const;
  // True (with LoadStatus set) when the bound library must stay as it is.
  bool LibraryInUse(std::string_view wanted);
  void ReleaseLibrary();

  std::string programTitle_;
  std::vector<RP1210VendorRecord> vendors_;
  ImplementationsScan scan_;

  RP1210FunctionTable table_;
  plat::Library library_;
  std::string libraryName_;
  std::string loadStatus_;

  mutable std::mutex clientsMutex_;
  std::multiset<short> openClients_;
  std::shared_ptr<std::atomic<int>> uses_;
};

}  // namespace qbx::rp1210client
