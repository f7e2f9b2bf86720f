/*
 * Keeps a context's list of receive mailboxes in step with what the adapter has loaded. A change
 * first takes the turn, then edits the list under the context lock, and makes its driver calls
 * after letting that lock go. Additions go through Acquire, which shares an equal entry or appends
 * one and loads it; removals gather the driver records under the lock and unload them afterwards.
 * An entry whose record is null is wanted but not loaded, and Reload later loads those that no
 * loaded pass-all covers.
 */
#include "receive_mailboxes.h"

#include <algorithm>
#include <iterator>

#include "context_core.h"
#include "driver_callbacks.h"
#include "qbx/platform/clock.h"
#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210 {

namespace {

// Receive mailbox lengths and adapter-buffer offsets of the pass-all mailboxes.
constexpr std::uint16_t kSingleFrameLength = 8;
constexpr std::uint16_t kJ1708PassAllLength = 505;
constexpr std::uint16_t kJ1850PassAllLength = 508;
// Below level 5 the J1708 area ends at 3572 + 505 = 4077, short of the broadcast transport area at
// 4086; from level 5 it ends at 6375 + 505 = 6880, short of channel 2's at 7387.
constexpr std::uint16_t kJ1708OffsetBelowLevel5 = 3572;
constexpr std::uint16_t kJ1708OffsetFromLevel5 = 6375;
constexpr std::uint16_t kJ1850OffsetBelowLevel5 = 512;
constexpr std::uint16_t kJ1850OffsetFromLevel5 = 0;

// Turns a key into the driver's load request. The transport test comes first, so a transport key
// never gets the single-frame settings of its protocol. Fields a branch leaves alone stay zero
// from the initializer: a J1708 block, for instance, carries no kind, identifier or mask.
driver::MailBoxBlock BlockFor(ContextCore& ctx, const MailboxKey& key) {
  driver::MailBoxBlock b{};
  b.linkType = ctx.linkCode;
  b.transmit = 0;
  b.copyToBuffer = 1;
  b.dataCallback = &Rp1210OnMailboxReceived;
  b.userValue = ctx.UserValue();
  b.buffer = ctx.receiveArea;
  const bool level5 = ctx.InterfaceLevel() >= 5;
  if (key.transport != 0) {
    // The adapter reassembles whole transport messages here.
    b.identifierWidth = 29;
    b.kind = key.transport;
    b.length = kClaimTransportLength;
    b.extraByte = key.destination;
    b.transportFlag = 1;
    b.bufferOffset = ClaimTransportOffset(ctx.kind, ctx.InterfaceLevel(), key.transport == 2);
  } else if (IsJ1708(ctx.kind)) {
    b.length = kJ1708PassAllLength;
    b.transportFlag = 1;
    b.bufferOffset = level5 ? kJ1708OffsetFromLevel5 : kJ1708OffsetBelowLevel5;
  } else if (ctx.kind == ProtocolKind::kJ1850) {
    b.identifierWidth = key.width;
    b.kind = 1;
    b.length = kJ1850PassAllLength;
    b.transportFlag = 1;
    b.bufferOffset = level5 ? kJ1850OffsetFromLevel5 : kJ1850OffsetBelowLevel5;
  } else {
    b.identifierWidth = key.width;
    b.kind = 1;
    b.length = kSingleFrameLength;
    b.identifier = key.identifier;
    b.mask = key.mask;
    b.omitTimestamp = ctx.noTimestamp ? 1 : 0;
    // A CAN mailbox that fixes every identifier bit needs no identifier from
    // the adapter: the record keeps the loaded one.
    const std::uint32_t allOnes = key.width == 11 ? 0xFFFFu : 0xFFFFFFFFu;
    if (IsCan(ctx.kind) && key.mask == allOnes) b.omitIdentifier = 1;
  }
  return b;
}

}  // namespace

class ReceiveMailboxes::Turn {
 public:
  // The lock is released when this constructor ends, but the flag stays set, so the turn outlasts
  // the lock and spans the driver calls. It is not recursive: a public method that called another
  // one taking the turn would wait for itself forever. That is why shared steps live in private
  // methods that expect the turn to be held.
  explicit Turn(ReceiveMailboxes& m) : m_(m) {
    RankedLock lock(m_.lock_);
    plat::CurrentClock().WaitUntil(m_.turnFree_, lock.Native(), plat::kForever,
                                   [&] { return !m_.turnTaken_; });
    m_.turnTaken_ = true;
  }
  // Waking one waiter is enough, as only one can have the turn, and its own destructor wakes the
  // next.
  ~Turn() {
    RankedLock lock(m_.lock_);
    m_.turnTaken_ = false;
    m_.turnFree_.notify_one();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  ReceiveMailboxes& m_;
};

short ReceiveMailboxes::AddFilter(ContextCore& ctx, const void* owner, MailboxUse use,
                                  const FilterRecord& entry) {
  if (ctx.kind == ProtocolKind::kJ1850) return kNoErrors;
  Turn turn(*this);
  if (IsJ1708(ctx.kind)) return Acquire(ctx, PassAllKey(ctx.kind), owner, use, false);
  const bool j1939 = IsJ1939(ctx.kind);
  MailboxKey key = j1939 ? J1939MailboxKey(entry) : CanMailboxKey(entry);
  const std::size_t cap = j1939 ? kJ1939FilterMailboxCap : kCanFilterMailboxCap;
  {
    RankedLock lock(lock_);
    // The cap counts every entry in the list, unloaded and transport ones included. With CAN's cap
    // of 14, a new 11-bit key at 14 entries becomes the 11-bit pass-all and makes 15; a new 29-bit
    // key then finds 15 > 14 and no pass-all of its width, so it returns success without being
    // recorded as a user. A key already listed is shared whatever the size.
    if (FindLocked(key) == entries_.end() && entries_.size() >= cap) {
      const MailboxKey passAll = PassAllKey(ctx.kind, key.width);
      // Past the cap the entry shares the pass-all mailbox; the first one
      // past it loads that, later ones find it or go without (their
      // messages then only pass the software test).
      if (entries_.size() > cap && FindLocked(passAll) == entries_.end()) return kNoErrors;
      key = passAll;
    }
  }
  return Acquire(ctx, key, owner, use, false);
}

short ReceiveMailboxes::AddPassAll(ContextCore& ctx, const void* owner, MailboxUse use) {
  Turn turn(*this);
  if (IsCan(ctx.kind)) {
    // A failure here leaves no user behind, since Acquire takes its own back. If the 11-bit load
    // below has to make room, this mailbox is unloaded too, and the Reload that follows tries to
    // bring it back.
    Acquire(ctx, PassAllKey(ctx.kind, 29), owner, use, false);
    return Acquire(ctx, PassAllKey(ctx.kind, 11), owner, use, true);
  }
  return Acquire(ctx, PassAllKey(ctx.kind), owner, use, true);
}

// The first failed Acquire removes its user again, so the last one starts afresh. In between, the
// pass-all must be in place before UnloadCovered runs, because only entries covered by a loaded
// pass-all may leave. The user added for passAllOwner stays even if the last load fails, until it
// is dropped.
short ReceiveMailboxes::AddTransport(ContextCore& ctx, const void* owner, const MailboxKey& key,
                                     const void* passAllOwner) {
  Turn turn(*this);
  if (Acquire(ctx, key, owner, MailboxUse::kClaim, false) == kNoErrors) return kNoErrors;
  if (Acquire(ctx, PassAllKey(ctx.kind), passAllOwner, MailboxUse::kClaim, true) != kNoErrors) {
    return kErrHardwareNotResponding;
  }
  UnloadCovered(ctx);
  return Acquire(ctx, key, owner, MailboxUse::kClaim, false);
}

void ReceiveMailboxes::Drop(ContextCore& ctx, const void* owner,
                            std::initializer_list<MailboxUse> uses) {
  Turn turn(*this);
  std::vector<driver::MailBoxRecord*> gone;
  {
    RankedLock lock(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      // The whole user goes, whatever its count: an owner that acquired the same key three times
      // for one use needs one Drop, not three.
      std::erase_if(it->users, [&](const User& u) {
        return u.owner == owner && std::find(uses.begin(), uses.end(), u.use) != uses.end();
      });
      if (!it->users.empty()) {
        ++it;
        continue;
      }
      if (it->record != nullptr) gone.push_back(it->record);
      it = entries_.erase(it);
    }
  }
  // Unloading comes before reloading so that the freed room is there for the entries waiting to be
  // loaded.
  for (driver::MailBoxRecord* record : gone) Unload(ctx, record);
  Reload(ctx);
}

void ReceiveMailboxes::UnloadAll(ContextCore& ctx) {
  Turn turn(*this);
  std::list<Entry> all;
  {
    RankedLock lock(lock_);
    // Emptying the list in one step means Snapshot never shows a record whose unload is already
    // under way.
    all.swap(entries_);
  }
  for (const Entry& e : all) {
    if (e.record != nullptr) Unload(ctx, e.record);
  }
}

// The old records are forgotten without unload calls, because the adapter no longer has them. With
// every record null nothing counts as covered, so the pass-all entries load first. Filter entries
// they then cover stay null, which still counts as success.
short ReceiveMailboxes::LoadAgain(ContextCore& ctx) {
  Turn turn(*this);
  {
    RankedLock lock(lock_);
    for (Entry& e : entries_) e.record = nullptr;
  }
  return Reload(ctx) ? kNoErrors : kErrHardwareNotResponding;
}

// Takes the lock but not the turn, so it does not wait for driver calls and may show a new entry
// whose record is still null. The user figure adds up the counts: two users with counts 2 and 1
// give 3.
std::vector<ReceiveMailboxInfo> ReceiveMailboxes::Snapshot() {
  RankedLock lock(lock_);
  std::vector<ReceiveMailboxInfo> out;
  for (const Entry& e : entries_) {
    int users = 0;
    for (const User& u : e.users) users += u.count;
    out.push_back({e.key, e.record, users});
  }
  return out;
}

// The entries change only under the turn, which the caller holds: reading
// them needs no lock, changing them takes it (for Snapshot's readers).
short ReceiveMailboxes::Acquire(ContextCore& ctx, const MailboxKey& key, const void* owner,
                                MailboxUse use, bool makeRoom) {
  // Stays valid after the lock is released: list iterators survive changes to other entries, and
  // the turn keeps other threads from erasing this one.
  Iter it;
  bool needsLoad = false;
  {
    RankedLock lock(lock_);
    it = FindLocked(key);
    if (it == entries_.end()) {
      // A new entry is loaded even when a pass-all covers it; the covered test below spares only
      // entries that were already listed.
      entries_.push_back(Entry{key, nullptr, {User{owner, use, 1}}});
      it = std::prev(entries_.end());
      needsLoad = true;
    } else {
      auto user = std::find_if(it->users.begin(), it->users.end(),
                               [&](const User& u) { return u.owner == owner && u.use == use; });
      if (user != it->users.end()) {
        ++user->count;
      } else {
        it->users.push_back(User{owner, use, 1});
      }
    }
    // One that making room for a pass-all took out stays out while that
    // pass-all is loaded.
    needsLoad = needsLoad || (it->record == nullptr && !CoveredLocked(*it));
  }
  if (!needsLoad || Load(ctx, it)) return kNoErrors;
  if (makeRoom) {
    // This takes out transport mailboxes and those of the other width as well, which the pass-all
    // does not replace, hence the Reload after a successful load.
    UnloadAllBut(ctx, it);
    if (Load(ctx, it)) {
      // Whatever this pass-all does not cover gets its mailbox back.
      Reload(ctx);
      return kNoErrors;
    }
  }
  // Released before the Reload, which would otherwise ask the adapter again for the entry it has
  // just refused. The iterator may be gone after this call.
  ReleaseOne(it, owner, use);
  Reload(ctx);
  return kErrHardwareNotResponding;
}

// Success needs both a zero result and a record, since a later unload has only the record to name
// the mailbox by. On failure the entry's null record is left as it was.
bool ReceiveMailboxes::Load(ContextCore& ctx, Iter entry) {
  driver::MailBoxBlock block = BlockFor(ctx, entry->key);
  const std::int32_t result =
      ctx.Call("LoadMailBox",
               [&](const SelectorEntries& e, std::uint16_t h) { return e.loadMailBox(h, &block); });
  driver::MailBoxRecord* const record = block.record;
  if (result != 0 || record == nullptr) return false;
  RankedLock lock(lock_);
  entry->record = record;
  return true;
}

void ReceiveMailboxes::Unload(ContextCore& ctx, driver::MailBoxRecord* record) {
  // The result does not matter: the mailbox is gone from our side either way.
  ctx.Call("UnloadMailBox",
           [&](const SelectorEntries& e, std::uint16_t h) { return e.unloadMailBox(h, record); });
}

void ReceiveMailboxes::UnloadAllBut(ContextCore& ctx, Iter keep) {
  std::vector<driver::MailBoxRecord*> records;
  {
    RankedLock lock(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it == keep || it->record == nullptr) continue;
      records.push_back(it->record);
      it->record = nullptr;
    }
  }
  for (driver::MailBoxRecord* record : records) Unload(ctx, record);
}

// Clearing records during the loop cannot change what is covered, because pass-all entries, the
// only ones that cover others, are skipped.
void ReceiveMailboxes::UnloadCovered(ContextCore& ctx) {
  std::vector<driver::MailBoxRecord*> records;
  {
    RankedLock lock(lock_);
    for (Entry& e : entries_) {
      if (e.record == nullptr || e.key.PassAll() || !CoveredLocked(e)) continue;
      records.push_back(e.record);
      e.record = nullptr;
    }
  }
  for (driver::MailBoxRecord* record : records) Unload(ctx, record);
}

// Undoes one Acquire: a count of 2 drops to 1 and the user stays. An entry that still has a record
// is kept even without users, so no loaded mailbox is lost from the list without an unload.
void ReceiveMailboxes::ReleaseOne(Iter entry, const void* owner, MailboxUse use) {
  RankedLock lock(lock_);
  auto user = std::find_if(entry->users.begin(), entry->users.end(),
                           [&](const User& u) { return u.owner == owner && u.use == use; });
  if (user != entry->users.end() && --user->count == 0) entry->users.erase(user);
  if (entry->users.empty() && entry->record == nullptr) entries_.erase(entry);
}

bool ReceiveMailboxes::Reload(ContextCore& ctx) {
  // Pass-all mailboxes first: what they cover needs no mailbox of its own.
  for (const bool passAllRound : {true, false}) {
    // Collected anew in each round, so the second sees what the first loaded. With an 11-bit
    // pass-all, an 11-bit filter and a 29-bit filter all unloaded, round one loads the pass-all
    // and round two only the 29-bit filter.
    std::vector<Iter> due;
    {
      RankedLock lock(lock_);
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->record == nullptr && it->key.PassAll() == passAllRound && !CoveredLocked(*it)) {
          due.push_back(it);
        }
      }
    }
    for (Iter it : due) {
      // An adapter that refuses one is not asked for the rest now: they wait
      // for the next change rather than each costing a time-out.
      if (!Load(ctx, it)) return false;
    }
  }
  return true;
}

bool ReceiveMailboxes::CoveredLocked(const Entry& entry) const {
  // A pass-all mailbox takes single frames only: transport messages need theirs.
  if (entry.key.transport != 0) return false;
  // The pass-all must be loaded, not just listed, and of the same width: an 11-bit one does not
  // stand in for a 29-bit filter.
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& p) {
    return &p != &entry && p.record != nullptr && p.key.PassAll() && p.key.width == entry.key.width;
  });
}

// At most one entry can match, as Acquire appends a key only when this finds none.
ReceiveMailboxes::Iter ReceiveMailboxes::FindLocked(const MailboxKey& key) {
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const Entry& e) { return e.key == key; });
}

// Below level 5 the channel makes no difference. From level 5 each connection-mode offset lies
// 1786 above its broadcast one (channel 2: 9173 - 7387), just enough for the 1785 bytes of
// kClaimTransportLength. Kinds not named in the switch use the default pair.
std::uint16_t ClaimTransportOffset(ProtocolKind kind, int interfaceLevel, bool broadcast) {
  if (interfaceLevel < 5) return broadcast ? 4086 : 0;
  // From level 5 each channel has its areas: broadcast, connection mode, transmit.
  switch (kind) {
    case ProtocolKind::kJ1939Channel2:
      return broadcast ? 7387 : 9173;
    case ProtocolKind::kJ1939Channel3:
      return broadcast ? 12745 : 14531;
    case ProtocolKind::kJ1939Channel4:
      return broadcast ? 18103 : 19889;
    default:
      return broadcast ? 1017 : 2803;
  }
}

}  // namespace qbx::rp1210
