/*
 * Loads an RP1210 library or adopts a ready function table, and forwards calls through it while
 * tracking who still depends on it. Successful connects add to openClients_, and disconnects and
 * device resets remove from it; workers are counted through LibraryUse objects. Loading, adopting
 * and unloading first ask LibraryInUse and are refused while either count is above zero. Calls
 * made with nothing bound return kErrDllNotInitialized, and loadStatus_ keeps the text of the last
 * load failure.
 */
#include "qbx/rp1210client/rp1210_client.h"

#include <cstring>
#include <utility>

#include "qbx/platform/files.h"
#include "qbx/platform/format.h"
#include "qbx/platform/message_box.h"
#include "qbx/rp1210client/error_names.h"
#include "qbx/rp1210client/text_helpers.h"

namespace qbx::rp1210client {

using plat::Format;

// The array size comes from kVendorKeyCount: with too few names here it would still compile and
// end in null pointers.
const std::array<const char*, kVendorKeyCount> kVendorInformationKeys = {
    "Name",
    "Address1",
    "Address2",
    "City",
    "State",
    "Country",
    "Postal",
    "Telephone",
    "Fax",
    "MessageString",
    "ErrorString",
    "TimestampWeight",
    "Devices",
    "Protocols",
    "VendorURL",
    "AutoDetectCapable",
    "Version",
    "RP1210",
    "DebugLevel",
    "DebugFile",
    "DebugMode",
    "DebugFileSize",
    "NumberOfRTSCTSSessions",
    "CANFormatsSupported",
    "J1939FormatsSupported",
    "J1708FormatsSupported",
    "ISO15765FormatsSupported",
};

// The counter is shared, so a LibraryUse that outlives this object still has a valid counter to
// decrement.
CRP1210Client::CRP1210Client() : uses_(std::make_shared<std::atomic<int>>(0)) {}

CRP1210Client::~CRP1210Client() {
  table_ = RP1210FunctionTable{};
  // Unmapping a library under an open client or a running worker would pull
  // its code out from under them (and from under the library's own threads):
  // at exit, such a library is left to the process's end.
  if (OpenClientCount() > 0 || uses_->load() > 0) {
    library_.Release();
  } else {
    library_.Reset();
  }
}

void CRP1210Client::SetProgramTitle(std::string title) {
  programTitle_ = std::move(title);
}

int CRP1210Client::ShowMessage(const std::string& text) const {
  return plat::MessageBox(text, programTitle_, plat::kMbOk);
}

bool CRP1210Client::FileExists(const std::string& path) {
  return plat::FileExists(path);
}

// ---- Binding ------------------------------------------------------------------

bool CRP1210Client::LibraryInUse(std::string_view wanted) {
  // An adopted function table has no library behind it, so Complete() is what shows that one is
  // bound.
  if (!library_ && !table_.Complete()) return false;
  const int clients = OpenClientCount();
  const int workers = uses_->load();
  if (clients == 0 && workers == 0) return false;
  loadStatus_ = Format(
      "RP1210 library [%s] is still in use (%d open client(s), %d worker(s)); [%.*s] not loaded.",
      libraryName_.c_str(), clients, workers, static_cast<int>(wanted.size()), wanted.data());
  std::fprintf(stderr, "Error:  %s\n", loadStatus_.c_str());
  return true;
}

// Callers must have had a false from LibraryInUse first. The table is emptied before the library
// is unmapped, so it does not hold pointers into unmapped code.
void CRP1210Client::ReleaseLibrary() {
  table_ = RP1210FunctionTable{};
  library_.Reset();
  libraryName_.clear();
  std::lock_guard<std::mutex> lk(clientsMutex_);
  openClients_.clear();
}

// Returns 1 on success and 0 on failure. Once the in-use test is passed the old library is gone,
// so a refused name or a failed load leaves nothing bound.
int CRP1210Client::LoadRP1210Library(const std::string& fileName) {
  if (LibraryInUse(fileName)) return 0;
  ReleaseLibrary();
  // The name comes from an INI file anyone may have edited: only a plain name
  // is handed to the loader, which then searches its own folders only.
  if (!IsPlainImplementationName(fileName)) {
    loadStatus_ = Format("LoadLibrary( %s ) refused: not a plain library name.", fileName.c_str());
    std::fprintf(stderr, "Error:  %s\n", loadStatus_.c_str());
    return 0;
  }
  // A local object takes the load result; library_ stays empty unless loading worked.
  plat::Library library(fileName);
  if (!library) {
    std::fprintf(stderr, "Error:  LoadLibrary( %s ) failed! \n", fileName.c_str());
    loadStatus_ =
        Format("LoadLibrary( %s ) failed: %s", fileName.c_str(), plat::LastLoadError().c_str());
    return 0;
  }
  library_ = std::move(library);
  libraryName_ = fileName;
  const plat::LibraryHandle handle = library_.Handle();
  const EntryResolver resolve = [handle](const char* name) {
    return plat::GetProcAddress(handle, name);
  };
  // A library that lacks a required entry stays loaded until the next load or
  // the end: nothing of it is called.
  if (!BindRP1210Functions(table_, resolve, stderr)) {
    // The failed binding has emptied table_, so the forwarding calls below report an uninitialized
    // library.
    loadStatus_ = Format("%s does not export the RP1210 functions.", fileName.c_str());
    return 0;
  }
  loadStatus_.clear();
  return 1;
}

// The suffix is added here, so "ABC" loads as "ABC.DLL"; a name that already carries it would get
// it twice.
int CRP1210Client::LoadVendorLibrary(std::string_view implementationName) {
  return LoadRP1210Library(std::string(implementationName) + ".DLL");
}

int CRP1210Client::UseFunctionTable(const RP1210FunctionTable& table) {
  // The text stands in for a library name in the refusal message.
  if (LibraryInUse("function table")) return 0;
  ReleaseLibrary();
  // The previous binding is already released here, so an incomplete table leaves the client with
  // none.
  if (!table.Complete()) {
    loadStatus_ = "The function table lacks a required RP1210 function.";
    return 0;
  }
  table_ = table;
  libraryName_ = "function table";
  loadStatus_.clear();
  return 1;
}

// Returns true also when nothing was loaded; false means clients or workers still hold the
// library.
bool CRP1210Client::UnloadRP1210Library() {
  if (LibraryInUse("(none)")) return false;
  ReleaseLibrary();
  loadStatus_.clear();
  return true;
}

// ---- Counted calls ------------------------------------------------------------

short CRP1210Client::ClientConnect(rp1210::WindowHandle window, short deviceId,
                                   const char* protocol, long txBufferSize, long rxBufferSize,
                                   short isAppPacketizing) {
  if (table_.clientConnect == nullptr) return rp1210::kErrDllNotInitialized;
  const short result = table_.clientConnect(window, deviceId, protocol, txBufferSize, rxBufferSize,
                                            isAppPacketizing);
  // On success the result is the new client's id. The mutex guards just the set, so a slow library
  // call does not block the other counted calls.
  if (!rp1210::ConnectFailed(result)) {
    std::lock_guard<std::mutex> lk(clientsMutex_);
    openClients_.insert(result);
  }
  return result;
}

short CRP1210Client::ClientDisconnect(short clientId) {
  if (table_.clientDisconnect == nullptr) return rp1210::kErrDllNotInitialized;
  const short result = table_.clientDisconnect(clientId);
  // Any other failure may leave the client open in the library: keep counting it.
  if (result == rp1210::kNoErrors || result == rp1210::kErrInvalidClientId) {
    std::lock_guard<std::mutex> lk(clientsMutex_);
    // Erasing by iterator takes away a single entry, and an id that was not counted is ignored.
    if (auto it = openClients_.find(clientId); it != openClients_.end()) openClients_.erase(it);
  }
  return result;
}

short CRP1210Client::SendCommand(short command, short clientId, char* data, short length) {
  if (table_.sendCommand == nullptr) return rp1210::kErrDllNotInitialized;
  const short result = table_.sendCommand(command, clientId, data, length);
  // A successful reset disconnects the client that asked for it.
  if (command == rp1210::kCmdResetDevice && result == rp1210::kNoErrors) {
    std::lock_guard<std::mutex> lk(clientsMutex_);
    if (auto it = openClients_.find(clientId); it != openClients_.end()) openClients_.erase(it);
  }
  return result;
}

// Sending does not change which clients are open, so this call needs neither the mutex nor the
// counters.
short CRP1210Client::SendMessage(short clientId, const char* message, short length, short notify,
                                 short block) const {
  if (table_.sendMessage == nullptr) return rp1210::kErrDllNotInitialized;
  return table_.sendMessage(clientId, message, length, notify, block);
}

int CRP1210Client::OpenClientCount() const {
  std::lock_guard<std::mutex> lk(clientsMutex_);
  return static_cast<int>(openClients_.size());
}

CRP1210Client::LibraryUse::LibraryUse(std::shared_ptr<std::atomic<int>> counter)
    : counter_(std::move(counter)) {
  // The count rises for as long as this object lives; a null counter makes it an empty holder.
  if (counter_) counter_->fetch_add(1);
}

CRP1210Client::LibraryUse::~LibraryUse() {
  // A moved-from object has a null counter, so one use is not given back twice.
  if (counter_) counter_->fetch_sub(1);
}

// The use changes hands without touching the count: it is 1 before and 1 after.
CRP1210Client::LibraryUse::LibraryUse(LibraryUse&& other) noexcept
    : counter_(std::move(other.counter_)) {}

CRP1210Client::LibraryUse& CRP1210Client::LibraryUse::operator=(LibraryUse&& other) noexcept {
  // Without this test a self-move would give back a use that the object still holds.
  if (this != &other) {
    if (counter_) counter_->fetch_sub(1);
    counter_ = std::move(other.counter_);
  }
  return *this;
}

// A worker should take this before its first library call and keep it until its last; while it
// lives, load and unload requests are refused.
CRP1210Client::LibraryUse CRP1210Client::AcquireLibraryUse() const {
  return LibraryUse(uses_);
}

// ---- Error report ---------------------------------------------------------------

void CRP1210Client::PrintRP1210Error(std::string_view functionName, short code,
                                     const ReportSink& sink) const {
  sink.ClearText();
  // The text is 100 bytes as the report knows it; the buffer is larger, so a
  // library that writes a longer text does not overrun it.
  char libraryText[256] = {};
  // With no library bound the text stays empty, but the report is still written.
  if (table_.getErrorMsg != nullptr) table_.getErrorMsg(code, libraryText);
  // Cuts the text to 99 characters, and also ends it if the library wrote no terminator within
  // them.
  libraryText[99] = '\0';
  sink.Write(Format("%.*s: %s\n", static_cast<int>(functionName.size()), functionName.data(),
                    libraryText));
  // A known code gets its name padded or cut to 45 columns, so the codes line up; a null name
  // selects the other wording.
  if (const char* name = RP1210ErrorName(code)) {
    sink.Write(Format("%-45.45s %3d \"%s\"\n", name, code, libraryText));
  } else {
    sink.Write(
        Format("Error code undefined for error [%d].  Error Text = \"%s\"\n", code, libraryText));
  }
  sink.Write("\n");
}

}  // namespace qbx::rp1210client
