// Test helper for the win64 tests under Wine: makes a throwaway test CA a trusted root of the
// Wine prefix it runs in, so WinHTTP accepts the local HTTPS test server's certificate.
//
//   wine wine_trust_ca.exe Z:\path\to\ca.pem
//
// The certificate goes into the LocalMachine ROOT store, which Wine keeps in the prefix's
// registry; an earlier test CA with the same subject is removed first, so repeated runs leave
// one. It refuses to run on Windows itself, where the same call would change the machine's real
// trust store.
#include <cstdio>
#include <string>
#include <vector>

#include "base/windows_include.h"

#include <wincrypt.h>

namespace {

bool runningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

int failWith(const char* what) {
  const DWORD code = ::GetLastError();
  std::fprintf(stderr, "wine_trust_ca: %s failed, error 0x%08lx\n", what,
               static_cast<unsigned long>(code));
  return 1;
}

bool readFile(const wchar_t* path, std::string& out) {
  const HANDLE file = ::CreateFileW(path, GENERIC_READ, /*share=*/FILE_SHARE_READ,
                                    /*security=*/nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    /*templateFile=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ::ReadFile(file, buffer, sizeof buffer, &got, /*overlapped=*/nullptr) != 0) &&
         got > 0) {
    out.append(buffer, got);
    if (out.size() > 1024 * 1024) {
      ::SetLastError(ERROR_FILE_TOO_LARGE);
      ok = false;
      break;
    }
  }
  const DWORD saved = ::GetLastError();
  ::CloseHandle(file);
  ::SetLastError(saved);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wine_trust_ca.exe CA.pem\n");
    return 2;
  }
  if (!runningUnderWine()) {
    std::fprintf(stderr, "wine_trust_ca: only for a Wine test prefix, not for Windows itself\n");
    return 2;
  }
  std::string pem;
  if (!readFile(argv[1], pem)) return failWith("reading the certificate");

  // PEM with its BEGIN/END lines, or bare base64, to DER.
  DWORD derSize = 0;
  if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64_ANY,
                              /*binary=*/nullptr, &derSize, /*skip=*/nullptr, /*flags=*/nullptr)) {
    return failWith("CryptStringToBinaryA");
  }
  std::vector<BYTE> der(derSize);
  if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64_ANY,
                              der.data(), &derSize, /*skip=*/nullptr, /*flags=*/nullptr)) {
    return failWith("CryptStringToBinaryA");
  }
  der.resize(derSize);

  const PCCERT_CONTEXT cert =
      ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (cert == nullptr) return failWith("CertCreateCertificateContext");

  // The registry store itself rather than the ROOT system store: Wine's collection keeps a count
  // on a context found and deleted in it, never closes, and so never writes the change back.
  const HCERTSTORE store =
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, /*encoding=*/0, /*cryptProv=*/0,
                      CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (store == nullptr) {
    const DWORD code = ::GetLastError();
    ::CertFreeCertificateContext(cert);
    ::SetLastError(code);
    return failWith("CertOpenStore(LocalMachine ROOT)");
  }

  // Each test run makes a new CA under the same name; the earlier ones go.
  int removed = 0;
  PCCERT_CONTEXT old = nullptr;
  while ((old = ::CertFindCertificateInStore(store, X509_ASN_ENCODING, /*findFlags=*/0,
                                             CERT_FIND_SUBJECT_NAME, &cert->pCertInfo->Subject,
                                             /*previous=*/nullptr)) != nullptr) {
    // CertDeleteCertificateFromStore frees the context it is given.
    if (!::CertDeleteCertificateFromStore(old)) {
      const DWORD code = ::GetLastError();
      ::CertCloseStore(store, 0);
      ::CertFreeCertificateContext(cert);
      ::SetLastError(code);
      return failWith("CertDeleteCertificateFromStore");
    }
    ++removed;
  }

  BOOL done = ::CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING,
                                                 /*storeContext=*/nullptr);
  const char* step = "CertAddCertificateContextToStore";
  // Written to the registry now, not whenever the store happens to be freed.
  if (done) {
    done = ::CertControlStore(store, /*flags=*/0, CERT_STORE_CTRL_COMMIT, /*ctrlPara=*/nullptr);
    step = "CertControlStore(COMMIT)";
  }
  const DWORD code = ::GetLastError();
  ::CertCloseStore(store, 0);
  if (!done) {
    ::CertFreeCertificateContext(cert);
    ::SetLastError(code);
    return failWith(step);
  }

  // Read back through a fresh handle: exactly this certificate under its name.
  const HCERTSTORE check =
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, /*encoding=*/0, /*cryptProv=*/0,
                      CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, L"ROOT");
  if (check == nullptr) {
    const DWORD openCode = ::GetLastError();
    ::CertFreeCertificateContext(cert);
    ::SetLastError(openCode);
    return failWith("CertOpenStore(LocalMachine ROOT) to check");
  }
  int sameName = 0;
  bool found = false;
  PCCERT_CONTEXT seen = nullptr;
  while ((seen = ::CertFindCertificateInStore(check, X509_ASN_ENCODING, /*findFlags=*/0,
                                              CERT_FIND_SUBJECT_NAME, &cert->pCertInfo->Subject,
                                              seen)) != nullptr) {
    ++sameName;
    found = found || ::CertCompareCertificate(X509_ASN_ENCODING, seen->pCertInfo, cert->pCertInfo);
  }
  ::CertCloseStore(check, 0);
  ::CertFreeCertificateContext(cert);
  if (!found || sameName != 1) {
    std::fprintf(stderr,
                 "wine_trust_ca: the ROOT store did not keep the change (%d certificates under "
                 "that name, the new one %s)\n",
                 sameName, found ? "among them" : "missing");
    return 1;
  }
  std::printf("wine_trust_ca: added the test CA to LocalMachine ROOT (%d earlier removed)\n",
              removed);
  return 0;
}
