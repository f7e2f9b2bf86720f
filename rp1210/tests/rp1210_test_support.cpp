#include "rp1210_test_support.h"

#include <cstdlib>
#include <map>
#include <memory>

#include "client_table.h"
#include "device_context.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"
#include "qbx/testing/temp_dir.h"
#include "receive_path.h"

namespace qbx::rp1210::testing {

namespace {

// The documented delays (250 ms per disconnect and release) and every time-out
// keep their proportions but pass ten times faster.
class ScaledTime : public ::testing::Environment {
 public:
  void SetUp() override { plat::SetClock(&clock_); }
  void TearDown() override { plat::SetClock(nullptr); }

 private:
  plat::ScaledClock clock_{kClockFactor};
};

[[maybe_unused]] ::testing::Environment* const kScaledTime =
    ::testing::AddGlobalTestEnvironment(new ScaledTime);

// One reference per fake build for the whole program: the library's own
// references come and go with its contexts.
fake::FakeSelector* LoadFake(const std::string& folder) {
  static std::map<std::string, plat::Library*>& loaded = *new std::map<std::string, plat::Library*>;
  auto it = loaded.find(folder);
  if (it == loaded.end()) {
    auto* library = new plat::Library(folder + "/QBXMRP32.so");
    if (!*library) return nullptr;
    it = loaded.emplace(folder, library).first;
  }
  auto control = it->second->EntryAs<fake::FakeSelector* (*)()>("FakeSelectorControl");
  return control != nullptr ? control() : nullptr;
}

}  // namespace

std::string StandardVendorIni() {
  return R"([VendorInformation]
Name=QBX Test Vendor
MessageString=QBX_TEST_MESSAGE
ErrorString=QBX_TEST_ERROR
Protocols=1,2,3,4,5,6,7,8

[ProtocolInformation1]
ProtocolString=J1939
ProtocolDescription=SAE J1939
ProtocolParams=Baud=250
Devices=1,2,3,4

[ProtocolInformation2]
ProtocolString=J1708
ProtocolDescription=SAE J1708
ProtocolParams=9600
Devices=1,2,3,4

[ProtocolInformation3]
ProtocolString=CAN
ProtocolDescription=CAN
ProtocolParams=Baud=500
Devices=1,2,3,4

[ProtocolInformation4]
ProtocolString=J1850
ProtocolDescription=SAE J1850
ProtocolParams=0x00
Devices=1,2,3,4

[ProtocolInformation5]
ProtocolString=PLC
ProtocolDescription=Power line carrier
ProtocolParams=9600
Devices=1,2,3,4

[ProtocolInformation6]
ProtocolString=J1939:Channel=2
ProtocolDescription=SAE J1939 second channel
ProtocolParams=Baud=250,Channel=2
Devices=1,2,3,4

[ProtocolInformation7]
ProtocolString=J1939 FAST
ProtocolDescription=SAE J1939 fast transport
ProtocolParams=Baud=250,FAST_TRANSPORT
Devices=1,2,3,4

[ProtocolInformation8]
ProtocolString=CAN:Channel=2
ProtocolDescription=CAN second channel
ProtocolParams=Baud=500,Channel=2
Devices=1,2,3,4

[DeviceInformation1]
DeviceName=QBX USB
DeviceDescription=QBX Sirius USB
DeviceParams=USB

[DeviceInformation2]
DeviceName=QBX USB reversed
DeviceDescription=QBX Sirius USB
DeviceParams=USB,REVERSE_TIMESTAMP

[DeviceInformation3]
DeviceName=QBX COM1
DeviceDescription=QBX Rigel serial
DeviceParams=COM1

[DeviceInformation4]
DeviceName=QBX configured
DeviceDescription=Adapter of the configuration file
DeviceParams=DI 7

[Heartbeat]
HeartbeatFlag=0
)";
}

void WriteWindowsFile(const std::string& name, const std::string& text) {
  qbx::testing::WriteFile(plat::JoinPath(plat::WindowsDirectory(), name), text);
}

std::string Fixture(const std::string& name) {
  return qbx::testing::ReadFile(std::string(QBX_RP1210_FIXTURES_DIR) + "/" + name);
}

Bytes J1939(std::uint32_t pgn, std::uint8_t how, std::uint8_t source, std::uint8_t destination,
            std::size_t dataLength, std::uint8_t first) {
  Bytes m = {static_cast<std::uint8_t>(pgn),
             static_cast<std::uint8_t>(pgn >> 8),
             static_cast<std::uint8_t>(pgn >> 16),
             how,
             source,
             destination};
  for (std::size_t i = 0; i < dataLength; ++i) m.push_back(static_cast<std::uint8_t>(first + i));
  return m;
}

short Send(short id, const Bytes& m, short notify, short block) {
  return RP1210_SendMessage(id, reinterpret_cast<const char*>(m.data()),
                            static_cast<short>(m.size()), notify, block);
}

std::future<short> SendAsync(short id, Bytes m, short block) {
  return std::async(std::launch::async,
                    [id, m = std::move(m), block] { return Send(id, m, 0, block); });
}

Window::Window(plat::WindowHandle handle) : handle_(handle) {
  EXPECT_TRUE(
      plat::RegisterWindowHandler(handle, [this](unsigned msg, std::uintptr_t w, std::intptr_t l) {
        std::lock_guard<std::mutex> lock(m_);
        posts_.push_back({msg, w, l});
      }));
}

Window::~Window() {
  plat::UnregisterWindowHandler(handle_);
}

std::vector<Window::Post> Window::Of(const char* name) {
  const unsigned id = plat::RegisterWindowMessage(name);
  std::lock_guard<std::mutex> lock(m_);
  std::vector<Post> out;
  for (const Post& p : posts_) {
    if (p.message == id) out.push_back(p);
  }
  return out;
}

ForgedMailbox::ForgedMailbox(DeviceContext& ctx, std::uint8_t kind) {
  record.linkType = 3;
  record.inUse = 1;
  record.identifierWidth = 29;
  record.kind = kind;
  record.copyToBuffer = 1;
  record.bufferCapacity = kind == 1 ? 8 : 1785;
  record.buffer = buffer;
  record.dataCallback = &Rp1210OnMailboxReceived;
  record.userValue = ctx.UserValue();
}

DeviceContext& Rp1210Test::ContextOf(short id) {
  ClientPin client(id);
  return *client->context;
}

void Rp1210Test::SetUp() {
  WriteWindowsFile("VH121032.INI", StandardVendorIni());
  UseFake("full");
}

fake::FakeSelector& Rp1210Test::UseFake(const char* variant) {
  const std::string folder = std::string(QBX_RP1210_FAKES_DIR) + "/" + variant;
  ::setenv("QBX_LIBRARY_PATH", folder.c_str(), 1);
  fake_ = LoadFake(folder);
  if (fake_ == nullptr) {
    ADD_FAILURE() << "fake selector not loadable from " << folder;
    std::abort();
  }
  fake_->Reset();
  // Generous: only the tests of time-outs want them short.
  fake_->SetResponseTimeout(5000);
  return *fake_;
}

void Rp1210Test::TearDown() {
  for (short id = 1; id <= kMaxClientId; ++id) {
    bool connected = false;
    {
      ClientPin pin(id);
      connected = static_cast<bool>(pin);
    }
    if (connected) RP1210_ClientDisconnect(id);
  }
  EXPECT_TRUE(Contexts().Snapshot().empty()) << "a device context outlived its clients";
  if (fake_ != nullptr) {
    EXPECT_TRUE(fake_->AwaitIdle(5000));
    EXPECT_TRUE(fake_->OpenHandles().empty()) << "an adapter was left open";
  }
  ::unsetenv("QBX_LIBRARY_PATH");
}

}  // namespace qbx::rp1210::testing
