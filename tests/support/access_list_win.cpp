/*
 * Reads the owner and the access entries of a file or folder through the Windows security
 * functions and copies them into plain strings and numbers. The object is opened first, its
 * security descriptor is fetched from that handle, and both the owner and the list are then read
 * out of the descriptor's memory. SIDs become text on the way, so the result can be compared with
 * the current user and outlives the system's buffers. A failing call ends the read with an error
 * instead of a partial list.
 */
#include "base/files.h"
#include "base/system_error.h"
#include "base/text_win.h"
#include "base/handle_win.h"
#include "base/windows_include.h"
#include "support/access_list.h"

#include <aclapi.h>
#include <sddl.h>

namespace kelvra::test {

namespace {


Result<std::string> sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) {
    return fail(win32Error(::GetLastError(), "ConvertSidToStringSid"));
  }
  // The system allocates the text, so it is copied before it is given back with LocalFree.
  std::string result = fromWinText(text);
  ::LocalFree(text);
  return result;
}

Result<std::string> currentUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return fail(win32Error(::GetLastError(), "OpenProcessToken"));
  }
  KernelHandle owned(token);
  // The first call has no buffer and is expected to fail; it is made for the size it reports. If
  // size stays 0, that call failed in some other way, and the check below returns an error.
  DWORD size = 0;
  (void)::GetTokenInformation(token, TokenUser, /*buffer=*/nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    return fail(win32Error(::GetLastError(), "GetTokenInformation"));
  }
  // The SID lies inside buffer, so it must be turned into text before this function returns.
  return sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

}  // namespace

Result<AccessList> readAccessList(const std::filesystem::path& path) {
  const std::string name = pathToUtf8(path);
  // Backup semantics open folders as well as files; READ_CONTROL is all the list needs.
  FileHandle file(::CreateFileW(
      path.c_str(), READ_CONTROL,
      /*share=*/FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, /*security=*/nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, /*templateFile=*/nullptr));
  if (!file.valid()) return fail(win32Error(::GetLastError(), "open " + name));

  // After the call, owner and dacl point into descriptor. Only descriptor is freed, and neither of
  // the others may be used after that.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // GetSecurityInfo returns its error instead of setting the last error.
  const DWORD got = ::GetSecurityInfo(
      file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
      /*group=*/nullptr, &dacl, /*sacl=*/nullptr, &descriptor);
  if (got != ERROR_SUCCESS) return fail(win32Error(got, "GetSecurityInfo " + name));
  // Frees the descriptor on every return below, including the early ones.
  struct FreeDescriptor {
    PSECURITY_DESCRIPTOR d;
    ~FreeDescriptor() { ::LocalFree(d); }
  } freeDescriptor{descriptor};

  AccessList list;
  auto user = currentUser();
  if (!user) return fail(user.error());
  list.currentUser = *user;
  auto ownerText = sidText(owner);
  if (!ownerText) return fail(ownerText.error());
  list.owner = *ownerText;

  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    return fail(win32Error(::GetLastError(), "GetSecurityDescriptorControl " + name));
  }
  list.isProtected = (control & SE_DACL_PROTECTED) != 0;
  // Wine's ntdll exports its version; Windows' does not.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  list.fromModeBits = ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  list.present = dacl != nullptr;
  // Without a list there are no entries to walk. The caller sees present as false, which differs
  // from a list that is present but empty and grants nothing.
  if (dacl == nullptr) return list;

  ACL_SIZE_INFORMATION sizes{};
  if (!::GetAclInformation(dacl, &sizes, sizeof sizes, AclSizeInformation)) {
    return fail(win32Error(::GetLastError(), "GetAclInformation " + name));
  }
  for (DWORD i = 0; i < sizes.AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return fail(win32Error(::GetLastError(), "GetAce " + name));
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    AccessEntry entry;
    entry.flags = header->AceFlags;
    // Allow and deny entries share their layout: header, mask, then the SID.
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    entry.allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      entry.mask = allowed->Mask;
      // The SID is stored in place from SidStart on, so the address of that field is the SID
      // itself. The cast is needed because PSID is not a pointer to const.
      auto sid = sidText(const_cast<DWORD*>(&allowed->SidStart));
      if (!sid) return fail(sid.error());
      entry.sid = *sid;
    } else {
      // Other entry types may be laid out differently, so their mask and SID are not read. The
      // entry is still listed, with mask 0 and a text no SID can equal, so an owner-only check
      // fails on it.
      entry.sid = "<entry of type " + std::to_string(header->AceType) + ">";
    }
    list.entries.push_back(std::move(entry));
  }
  return list;
}

}  // namespace kelvra::test
