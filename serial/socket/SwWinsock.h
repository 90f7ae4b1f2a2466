// The desktop's sockets library (version 1.1), as this library's socket wrapper uses it,
// made of the C library's BSD sockets. It is "loaded" like a run-time library: the loader
// below opens the C library, and SocketLibrarySymbol hands out entry points by their
// desktop names, so SlWUtil fills its table exactly as it would from the real one.
//
// Where the desktop library behaves unlike BSD sockets, the entry point is our own:
// - errors are read with WSAGetLastError, which maps errno to the 10000-range codes;
// - a non-blocking connect reports "would block" (10035), not "in progress";
// - bind and connect refuse address family 0, which Linux takes as "any address" and
//   "undo the connection";
// - send and sendto never raise SIGPIPE: a peer that has gone is an error code. Where Linux
//   says "broken pipe" to a socket never connected, or whose sending side we shut, they say
//   "not connected" (10057) and "shut down" (10058);
// - WSAAsyncSelect turns socket events into window messages (SwMsgWindow.h), posted from a
//   watcher thread to the window's thread. Each event is posted once and re-enabled by the
//   call that consumes it: FD_READ by recv/recvfrom, FD_WRITE by a send that would block,
//   FD_ACCEPT by accept. A socket accepted from a watched listener is watched the same way.
//   FD_CONNECT reports the outcome of a connect; FD_CLOSE comes once, after the FD_READ of
//   data still waiting, with the error of a reset connection. A peer that only stopped
//   sending still takes our writes: FD_WRITE goes on after FD_CLOSE until the connection is
//   reset or closed here. A handle that is not a socket is refused (10038).
#pragma once

#include <cstdint>

#include "serial/core/SwMsgWindow.h"

using TSocket = int;
constexpr TSocket INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Events of WSAAsyncSelect; the message's lParam holds the event in its low 16 bits and
// the error in its high 16 bits.
constexpr long FD_READ = 1;
constexpr long FD_WRITE = 2;
constexpr long FD_OOB = 4;
constexpr long FD_ACCEPT = 8;
constexpr long FD_CONNECT = 16;
constexpr long FD_CLOSE = 32;

// The error codes this layer gives itself (the rest come from errno).
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// ioctlsocket commands, by the desktop's numbers (the system's own differ).
constexpr long WS_FIONBIO = 0x8004667E;
constexpr long WS_FIONREAD = 0x4004667F;

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

// Start-up data. Versions are (major | minor << 8): 1.1 is 0x0101.
struct TWSAData {
  std::uint16_t wVersion;
  std::uint16_t wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  std::uint16_t iMaxSockets;
  std::uint16_t iMaxUdpDg;
  char* lpVendorInfo;
};

// The lParam of the library's messages: low (an event, a byte count) in its low 16 bits,
// high (an error) in its high 16 bits.
constexpr std::uint32_t MakeWinsockParam(std::uint32_t low, std::uint32_t high) {
  return (low & 0xFFFF) | (high << 16);
}

using TBlockingHook = int (*)();
// A running database look-up (WSAAsyncGet...); 0 when none could start.
using TAsyncHandle = std::uintptr_t;

// ---- loading -------------------------------------------------------------------------------

// The library is opened on each load; null when it is missing.
void* LoadSocketLibrary();
// An entry point by its name in the desktop library; null when the library lacks it.
void* SocketLibrarySymbol(void* library, const char* name);
void FreeSocketLibrary(void* library);

// Test seams. A library file name to open in place of the program's own C library (null
// restores it); a name that does not load makes the library missing. The highest version
// WSAStartup offers (1.1 unless changed).
void SetSocketLibraryFile(const char* fileName);
void SetSocketLibraryVersion(std::uint16_t highVersion);
