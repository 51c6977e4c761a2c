// A Winsock socket whose handle no child process inherits. Windows only: included by the
// Windows edge of the UDP exchange and its tests.
#pragma once

#include "base/error.h"
#include "base/unique_handle.h"
#include "base/windows_include.h"

#include <winsock2.h>

namespace kelvra {

struct SocketTraits {
  using Handle = SOCKET;
  static Handle invalid() { return INVALID_SOCKET; }
  static void close(Handle socket) {
    const int saved = ::WSAGetLastError();
    ::closesocket(socket);
    ::WSASetLastError(saved);
  }
};
using Socket = UniqueHandle<SocketTraits>;

// The signature of WSASocketW; tests pass a stand-in that answers as an older Windows does.
using CreateSocketFunction = SOCKET(WSAAPI*)(int family, int type, int protocol,
                                             LPWSAPROTOCOL_INFOW info, GROUP group, DWORD flags);

// A socket created with WSA_FLAG_NO_HANDLE_INHERIT. Windows 7 without SP1 refuses that flag
// with WSAEINVAL; there the socket is created without it and its handle is then marked not
// inheritable. Failures keep their Winsock or Win32 code.
[[nodiscard]] Result<Socket> openSocket(int family, int type, int protocol,
                                        CreateSocketFunction create = ::WSASocketW);

}  // namespace kelvra
