#pragma once
// What a send needs to know of its client's address claim, asked of the
// address-claim code directly (address_claim.cpp answers it). Lock-free for a
// client that holds its address or never asked for one.
namespace qbx::rp1210 {

struct ClientRecord;

struct AddressClaimState {
  bool requested = false;  // the client asked to protect an address
  bool held = false;       // and holds it
};

// A client that lost its address forgets its entry here (claim list lock,
// then the claim object's lock; memory work only).
AddressClaimState ClaimStateOf(const ClientRecord& client);

// Tests: the client's answer as if it had claimed (or released) an address,
// without a claim object; a disconnect or release clears it.
void SetClaimStateForTest(short clientId, AddressClaimState state);

}  // namespace qbx::rp1210
