#include "device_context.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "context_pins.h"
#include "driver_callbacks.h"
#include "protocol_params.h"
#include "qbx/platform/clock.h"
#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210 {

namespace {

// The documented pause before the last query of a released context.
constexpr plat::Millis kReleasePause = 250;

// Standing mailboxes below interface level 5: offsets in the adapter buffer.
constexpr std::uint16_t kJ1939StandingOffset = 1785;
constexpr std::uint16_t kJ1939ClaimOffset = 0;
constexpr std::uint16_t kJ1708StandingOffset = 3830;
constexpr std::uint16_t kJ1850StandingOffset = 0;

bool Contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// Connects with these five equal share one context.
bool SameSetting(const ConnectInfo& a, const ConnectInfo& b) {
  return KeyOf(a) == KeyOf(b) && a.appPacketizes == b.appPacketizes && a.j1708Raw == b.j1708Raw &&
         a.protocolString == b.protocolString && a.protocolParams == b.protocolParams;
}

// InitQBX for the device of key; whether it opened. The caller holds the
// exclusive gate.
bool InitAdapter(const SelectorEntries& e, const DeviceKey& key, std::uint16_t& handle) {
  // Adapter k of a "DI k" device is an entry of the adapter configuration
  // file: the selector must read the very entry this library read.
  if (key.fromConfigFile) e.setIniFile(kAdapterIniName);
  const std::int32_t result = e.initQbx(&handle, key.deviceId);
  if (key.fromConfigFile) e.setIniFile(kSelectorIniName);
  return result == 0;
}

}  // namespace

DeviceKey KeyOf(const ConnectInfo& info) {
  return {info.deviceId, info.adapterFromConfigFile};
}

short ContextList::Open(const ConnectInfo& info, DeviceContext*& out) {
  RankedLock list(mutex_);
  for (auto& c : contexts_) {
    if (SameSetting(c->info, info)) {
      ++c->shares;
      out = c.get();
      return kNoErrors;
    }
  }

  std::unique_ptr<DeviceContext> ctx;
  try {
    contexts_.reserve(contexts_.size() + 1);
    ctx = std::make_unique<DeviceContext>(nextId_++, info);
  } catch (const std::bad_alloc&) {
    return kErrNotEnoughMemory;
  }
  ctx->keepTimestampOrder = Contains(info.deviceParams, "REVERSE_TIMESTAMP");
  {
    ExclusiveSelector exclusive;
    if (short e = ctx->selector.Bind(); e != kNoErrors) return e;
    if (short e = OpenAdapter(*ctx); e != kNoErrors) {
      ctx->selector.Unbind();
      return e;
    }
  }

  short e = InitProtocolDataLink(*ctx);
  if (e == kNoErrors) e = LoadStandingMailboxes(*ctx);
  if (e == kNoErrors) {
    try {
      DeviceContext* c = ctx.get();
      ctx->worker.Start([c](RankedLock& lock) { return c->transmit.Service(lock); });
    } catch (const std::system_error&) {
      e = kErrNotEnoughMemory;
    }
  }
  if (e != kNoErrors) {
    UnloadMailboxes(*ctx);
    ExclusiveSelector exclusive;
    CloseAdapter(*ctx);
    ctx->selector.Unbind();
    return e;
  }

  ctx->shares = 1;
  Pins().Register(ctx->id, *ctx);
  out = ctx.get();
  contexts_.push_back(std::move(ctx));
  return kNoErrors;
}

void ContextList::Release(DeviceContext* ctx) {
  if (ctx == nullptr) return;
  RankedLock list(mutex_);
  const auto it = std::find_if(contexts_.begin(), contexts_.end(),
                               [&](const auto& c) { return c.get() == ctx; });
  if (it == contexts_.end()) return;
  if (--ctx->shares > 0) return;
  std::unique_ptr<DeviceContext> owned = std::move(*it);
  contexts_.erase(it);

  // From here no new callback reaches it; those inside are waited for below.
  Pins().Retire(owned->id);
  owned->worker.Stop();
  // The message that was with the adapter, and those behind it, end as not sent.
  owned->transmit.Shutdown();
  UnloadMailboxes(*owned);
  plat::Delay(kReleasePause);
  char text[kVersionTextSize] = {};
  owned->Call("CheckDataLink",
              [&](const SelectorEntries& e, std::uint16_t h) { return e.checkDataLink(h, text); });
  Pins().AwaitUnpinned(owned->id);

  ExclusiveSelector exclusive;
  CloseAdapter(*owned);
  owned->selector.Unbind();
}

std::vector<DeviceContext*> ContextList::Snapshot() {
  RankedLock list(mutex_);
  std::vector<DeviceContext*> all;
  for (auto& c : contexts_) all.push_back(c.get());
  return all;
}

// Under the context list's lock and the exclusive gate.
short ContextList::OpenAdapter(DeviceContext& ctx) {
  const DeviceKey key = KeyOf(ctx.info);
  for (auto& c : contexts_) {
    if (KeyOf(c->info) == key) {
      ctx.adapter = c->adapter;
      return kNoErrors;
    }
  }
  const SelectorEntries& e = ctx.selector.Entries();
  std::uint16_t handle = 0;
  auto open = [&] { return InitAdapter(e, key, handle); };
  char text[kVersionTextSize] = {};
  if (!open()) return kErrHardwareNotResponding;
  if (e.checkDataLink(handle, text) != 0) {
    e.restoreQbx(handle);
    if (!open()) return kErrHardwareNotResponding;
    std::memset(text, 0, sizeof text);
    if (e.checkDataLink(handle, text) != 0) {
      e.restoreQbx(handle);
      return kErrHardwareNotResponding;
    }
  }
  text[sizeof text - 1] = '\0';
  AdapterVersion version = ParseAdapterVersion(text);
  std::string native = NativeVersionText(version.driverVersion);
  // Only informative for the adapter: its result does not matter.
  e.loadQbxBuffer(handle, reinterpret_cast<std::uint8_t*>(native.data()),
                  static_cast<std::uint16_t>(native.size()), 0);
  // Two devices may reach one adapter (the selector shares every USB open):
  // their contexts then share its line and its lock.
  for (auto& c : contexts_) {
    if (!c->adapter->closed && c->adapter->handle == handle) {
      ctx.adapter = c->adapter;
      return kNoErrors;
    }
  }
  ctx.adapter = std::make_shared<AdapterLine>(handle, std::move(version));
  return kNoErrors;
}

// Under the context list's lock and the exclusive gate; ctx is not in the list.
void ContextList::CloseAdapter(DeviceContext& ctx) {
  if (!ctx.adapter || ctx.adapter->closed) return;
  for (auto& c : contexts_) {
    if (KeyOf(c->info) == KeyOf(ctx.info)) return;
  }
  ctx.selector.Entries().restoreQbx(ctx.adapter->handle);
}

short ContextList::InitProtocolDataLink(DeviceContext& ctx) {
  const ConnectInfo& info = ctx.info;
  // The first open context of the same device and protocol decides.
  for (auto& c : contexts_) {
    if (KeyOf(c->info) != KeyOf(info) || c->info.protocolString != info.protocolString) continue;
    bool allowed = c->info.protocolParams == info.protocolParams;
    if (allowed) {
      if (Contains(info.protocolString, "J1939")) {
        allowed = c->info.appPacketizes == info.appPacketizes;
      } else if (Contains(info.protocolString, "J1708")) {
        allowed = !c->info.j1708Raw;
      } else {
        allowed = Contains(info.protocolString, "CAN") || Contains(info.protocolString, "J1850") ||
                  Contains(info.protocolString, "PLC");
      }
    }
    if (!allowed) return kErrConnectNotAllowed;
    break;
  }

  ProtocolSetup setup;
  if (short e =
          BuildProtocolSetup(info.protocolString, info.protocolParams, info.appPacketizes != 0,
                             info.j1708Raw, ctx.InterfaceLevel(), setup);
      e != kNoErrors) {
    return e;
  }
  // A second data link of one link code on one adapter would clear the
  // mailboxes of the first (J1939 and CAN on one channel, J1708 and PLC, or
  // two devices that reach the same adapter).
  for (auto& c : contexts_) {
    if (c->adapter == ctx.adapter && c->linkCode == setup.linkCode) return kErrConnectNotAllowed;
  }

  if (short e = StartDataLink(ctx, setup); e != kNoErrors) return e;
  ctx.kind = setup.kind;
  ctx.linkCode = setup.linkCode;
  ctx.noTimestamp = setup.noTimestamp;
  return kNoErrors;
}

short ContextList::StartDataLink(DeviceContext& ctx, const ProtocolSetup& setup) {
  driver::DataLinkRecord record{};
  record.linkType = setup.linkCode;
  std::copy(setup.params.begin(), setup.params.end(), record.parameters);
  record.linkEventCallback = &Rp1210OnDataLinkError;
  if (ctx.Call("InitDataLink", [&](const SelectorEntries& e, std::uint16_t h) {
        return e.initDataLink(h, &record);
      }) != 0) {
    return kErrHardwareNotResponding;
  }
  if (setup.fastTransport) {
    driver::TransportProtocolRecord transport = setup.transport;
    if (ctx.Call("ConfigureTransportProtocol", [&](const SelectorEntries& e, std::uint16_t h) {
          return e.configureTransportProtocol(h, &transport);
        }) != 0) {
      return kErrHardwareNotResponding;
    }
  }
  ctx.info.dataLink = record;
  return kNoErrors;
}

short ContextList::ReopenAdapter(std::span<DeviceContext* const> contexts) {
  if (contexts.empty()) return kErrHardwareNotResponding;
  AdapterLine& line = *contexts.front()->adapter;
  // The line holds one open per device its contexts name.
  std::vector<DeviceContext*> openers;
  for (DeviceContext* c : contexts) {
    if (std::none_of(openers.begin(), openers.end(),
                     [&](DeviceContext* o) { return KeyOf(o->info) == KeyOf(c->info); })) {
      openers.push_back(c);
    }
  }
  ExclusiveSelector exclusive;
  // Closed first: an open of the same port would only share the dead link.
  if (!line.closed) {
    for (DeviceContext* c : openers) c->selector.Entries().restoreQbx(line.handle);
    line.closed = true;
  }
  std::uint16_t handle = 0;
  std::size_t opened = 0;
  for (; opened < openers.size(); ++opened) {
    std::uint16_t h = 0;
    const SelectorEntries& e = openers[opened]->selector.Entries();
    if (!InitAdapter(e, KeyOf(openers[opened]->info), h)) break;
    if (opened > 0 && h != handle) {
      // The devices no longer reach one adapter: not the line it was.
      e.restoreQbx(h);
      break;
    }
    handle = h;
  }
  if (opened < openers.size()) {
    for (std::size_t i = 0; i < opened; ++i) openers[i]->selector.Entries().restoreQbx(handle);
    return kErrHardwareNotResponding;
  }
  line.handle = handle;
  line.closed = false;
  return kNoErrors;
}

short ContextList::RestartAdapterSide(DeviceContext& ctx) {
  // The adapter holds none of the old mailboxes any more, and a new data link
  // clears the driver's tables of them: the records are only forgotten.
  {
    RankedLock lock(ctx.lock);
    ctx.standingTransmit = nullptr;
    ctx.standingStandard = nullptr;
    ctx.standingClaim = nullptr;
  }
  // The same setting as at the open: kind and link code stay as they are.
  ProtocolSetup setup;
  if (BuildProtocolSetup(ctx.info.protocolString, ctx.info.protocolParams,
                         ctx.info.appPacketizes != 0, ctx.info.j1708Raw, ctx.InterfaceLevel(),
                         setup) != kNoErrors) {
    return kErrHardwareNotResponding;
  }
  if (short e = StartDataLink(ctx, setup); e != kNoErrors) return e;
  return LoadStandingMailboxes(ctx);
}

short ContextList::LoadStandingMailboxes(DeviceContext& ctx) {
  // From interface level 5 on every message loads a one-shot mailbox.
  if (ctx.InterfaceLevel() >= 5) return kNoErrors;
  auto load = [&](driver::MailBoxBlock block, driver::MailBoxRecord*& slot) {
    block.transmit = 1;
    block.userValue = ctx.UserValue();
    if (block.dataCallback == nullptr) block.dataCallback = &Rp1210OnMailboxTransmitted;
    const std::int32_t result = ctx.Call(
        "LoadMailBox",
        [&](const SelectorEntries& e, std::uint16_t h) { return e.loadMailBox(h, &block); });
    if (result != 0 || block.record == nullptr) return false;
    // The worker reads them for every message.
    RankedLock publish(ctx.lock);
    slot = block.record;
    return true;
  };

  driver::MailBoxBlock b{};
  b.linkType = ctx.linkCode;
  bool ok = true;
  if (IsJ1939(ctx.kind)) {
    b.kind = 1;
    b.identifierWidth = 29;
    b.omitIdentifier = 1;
    b.omitTimestamp = ctx.noTimestamp ? 1 : 0;
    driver::MailBoxBlock claim = b;
    b.bufferOffset = kJ1939StandingOffset;
    claim.bufferOffset = kJ1939ClaimOffset;
    claim.dataCallback = &Rp1210OnClaimMailboxDone;
    ok = load(b, ctx.standingTransmit) && load(claim, ctx.standingClaim);
  } else if (IsJ1708(ctx.kind)) {
    b.linkType = 1;
    b.omitIdentifier = 1;
    b.transportFlag = 1;
    b.bufferOffset = kJ1708StandingOffset;
    ok = load(b, ctx.standingTransmit);
  } else if (IsCan(ctx.kind)) {
    b.kind = 1;
    b.omitIdentifier = 1;
    b.omitTimestamp = ctx.noTimestamp ? 1 : 0;
    driver::MailBoxBlock standard = b;
    b.identifierWidth = 29;
    standard.identifierWidth = 11;
    ok = load(b, ctx.standingTransmit) && load(standard, ctx.standingStandard);
  } else {
    b.linkType = 2;
    b.kind = 1;
    b.identifierWidth = 24;
    b.transportFlag = 1;
    b.bufferOffset = kJ1850StandingOffset;
    ok = load(b, ctx.standingTransmit);
  }
  if (!ok) {
    // Only these: a rebuild's failed load must not take the receive side too.
    UnloadStandingMailboxes(ctx);
    return kErrHardwareNotResponding;
  }
  return kNoErrors;
}

// Every mailbox the context loaded, unloaded one call at a time; results do
// not matter, the mailbox is gone from our side either way.
void ContextList::UnloadMailboxes(DeviceContext& ctx) {
  if (!ctx.adapter) return;
  ctx.receiveMailboxes.UnloadAll(ctx);
  UnloadStandingMailboxes(ctx);
}

void ContextList::UnloadStandingMailboxes(DeviceContext& ctx) {
  if (!ctx.adapter) return;
  for (driver::MailBoxRecord** slot :
       {&ctx.standingTransmit, &ctx.standingStandard, &ctx.standingClaim}) {
    driver::MailBoxRecord* record = nullptr;
    {
      RankedLock lock(ctx.lock);
      record = std::exchange(*slot, nullptr);
    }
    if (record == nullptr) continue;
    ctx.Call("UnloadMailBox",
             [&](const SelectorEntries& e, std::uint16_t h) { return e.unloadMailBox(h, record); });
  }
}

ContextList& Contexts() {
  static ContextList& list = *new ContextList;
  return list;
}

}  // namespace qbx::rp1210
