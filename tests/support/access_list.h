// What a file's or folder's access control list grants, read back from the system, to check the
// owner-only promise of createPrivateDirectory and writeNewFile on Windows (POSIX tests look at
// the mode bits instead). Elsewhere readAccessList fails; tests skip before calling it.
#pragma once

#include <gmock/gmock.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvra::test {

struct AccessEntry {
  bool allows = false;     // an "allow" entry; anything else is listed as not allowing
  std::string sid;         // "S-1-5-21-..."
  std::uint32_t mask = 0;  // the rights granted
  std::uint8_t flags = 0;  // inheritance flags
};

struct AccessList {
  bool present = false;      // no list at all would let everybody in
  bool isProtected = false;  // nothing is inherited from the parent folder
  // Wine keeps no access lists: it makes one from the host's mode bits when asked, always
  // with full control for Local System first and never protected.
  bool fromModeBits = false;
  std::string owner;        // SID of the owner
  std::string currentUser;  // SID of this process's user
  std::vector<AccessEntry> entries;
};

[[nodiscard]] Result<AccessList> readAccessList(const std::filesystem::path& path);

inline constexpr std::uint32_t fullControl = 0x1F01FF;  // FILE_ALL_ACCESS
inline constexpr const char* localSystem = "S-1-5-18";
// OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE: passed on to the files and folders inside.
inline constexpr std::uint8_t inheritedInside = 0x3;

// A protected list of one entry: full control for this process's user, who owns the object. A
// folder passes the entry on to what is created inside it. Under Wine the list says what the
// mode bits allow, so there it is checked for the same single grantee beside Wine's own Local
// System entry: a group or "Everyone" entry still shows that more than the owner got in.
MATCHER_P(IsOwnerOnly, folder, "grants access to its owner only") {
  if (!arg.has_value()) {
    *result_listener << "cannot be read: " << arg.error().message();
    return false;
  }
  const AccessList& list = *arg;
  if (!list.present) {
    *result_listener << "has no access list, which grants everybody everything";
    return false;
  }
  const bool protectedAsPromised = list.isProtected || list.fromModeBits;
  if (!protectedAsPromised) *result_listener << "inherits its parent's entries; ";
  if (list.owner != list.currentUser) {
    *result_listener << "is owned by " << list.owner << ", not by " << list.currentUser << "; ";
  }
  std::size_t grants = 0;
  bool onlyOwner = true;
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const AccessEntry& e = list.entries[i];
    *result_listener << (e.allows ? "allows " : "does not allow ") << e.sid << " mask 0x"
                     << std::hex << e.mask << " flags 0x" << static_cast<unsigned>(e.flags)
                     << std::dec << "; ";
    if (list.fromModeBits && i == 0 && e.allows && e.sid == localSystem) continue;
    ++grants;
    onlyOwner = onlyOwner && e.allows && e.sid == list.currentUser && e.mask == fullControl &&
                (!folder || (e.flags & inheritedInside) == inheritedInside);
  }
  return protectedAsPromised && list.owner == list.currentUser && grants == 1 && onlyOwner;
}

}  // namespace kelvra::test
