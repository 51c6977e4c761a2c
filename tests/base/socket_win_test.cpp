#include "base/socket_win.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fixtures.h"

namespace kelvra {
namespace {

// The flags of every WSASocketW call the stand-ins below saw.
std::vector<DWORD> calls;

// Windows 7 without SP1 does not know WSA_FLAG_NO_HANDLE_INHERIT and refuses it.
SOCKET WSAAPI withoutInheritFlag(int family, int type, int protocol, LPWSAPROTOCOL_INFOW info,
                                 GROUP group, DWORD flags) {
  // Recorded before the refusal, so failed attempts count too.
  calls.push_back(flags);
  if (flags & WSA_FLAG_NO_HANDLE_INHERIT) {
    ::WSASetLastError(WSAEINVAL);
    return INVALID_SOCKET;
  }
  // A real socket is needed here, because the test reads its handle flags afterwards.
  return ::WSASocketW(family, type, protocol, info, group, flags);
}

SOCKET WSAAPI noAddressFamily(int, int, int, LPWSAPROTOCOL_INFOW, GROUP, DWORD flags) {
  calls.push_back(flags);
  ::WSASetLastError(WSAEAFNOSUPPORT);
  return INVALID_SOCKET;
}

bool inheritable(const Socket& socket) {
  DWORD flags = 0;
  EXPECT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(socket.get()), &flags));
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

class OpenSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    calls.clear();
  }
  // Sockets opened in a test body are locals, already destroyed when this runs.
  void TearDown() override { ::WSACleanup(); }
};

TEST_F(OpenSocket, NoChildInheritsIt) {
  auto socket = openSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_THAT(socket, test::IsOk());
  EXPECT_FALSE(inheritable(*socket));
}

// Without the retry every clock sync there fell back silently to the PC clock.
TEST_F(OpenSocket, RetriesWithoutTheFlagWhereItIsRefused) {
  auto socket = openSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, withoutInheritFlag);
  ASSERT_THAT(socket, test::IsOk());
  EXPECT_EQ(calls, (std::vector<DWORD>{WSA_FLAG_NO_HANDLE_INHERIT, 0}));
  // Windows makes a socket created with flags 0 inheritable, so this holds only if inheritance is
  // switched off after creation.
  EXPECT_FALSE(inheritable(*socket));
}

TEST_F(OpenSocket, OtherRefusalsAreNotRetried) {
  auto socket = openSocket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP, noAddressFamily);
  ASSERT_FALSE(socket.has_value());
  // One call shows that the retry is tied to the refused flag, not to failure in general.
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(socket.error().systemKind(), SystemErrorKind::win32);
  EXPECT_EQ(socket.error().systemCode(), WSAEAFNOSUPPORT);
}

}  // namespace
}  // namespace kelvra
