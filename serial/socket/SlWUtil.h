// The sockets library's entry points, loaded at run time into one table so that the
// socket wrapper can run where the library is missing and say so, and the packing of the
// parameters of its window messages.
//
// No header here defines htons and its kin as macros, so the table may name its entries
// after them; code that has <netinet/in.h> in scope calls them as (SockFuncs.htons)(x).
#pragma once

#include <sys/select.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "serial/socket/SwWinsock.h"

struct in_addr;
struct hostent;
struct servent;
struct protoent;

// The library's IPv4 address record (16 bytes), laid out like the system's sockaddr_in.
struct TSockAddrIn {
  std::uint16_t sin_family;
  std::uint16_t sin_port;  // network byte order
  std::uint32_t sin_addr;  // network byte order
  char sin_zero[8];
};
static_assert(sizeof(TSockAddrIn) == 16);

// In the order the library's entry points are listed; all null until LoadWinsock.
struct TSockFuncs {
  int (*accept)(int, sockaddr*, socklen_t*);
  int (*bind)(int, const sockaddr*, socklen_t);
  int (*closesocket)(TSocket);
  int (*connect)(int, const sockaddr*, socklen_t);
  int (*ioctlsocket)(TSocket, long, unsigned long*);
  int (*getpeername)(int, sockaddr*, socklen_t*);
  int (*getsockname)(int, sockaddr*, socklen_t*);
  int (*getsockopt)(int, int, int, void*, socklen_t*);
  std::uint32_t (*htonl)(std::uint32_t);
  std::uint16_t (*htons)(std::uint16_t);
  std::uint32_t (*inet_addr)(const char*);
  char* (*inet_ntoa)(in_addr);
  int (*listen)(int, int);
  std::uint32_t (*ntohl)(std::uint32_t);
  std::uint16_t (*ntohs)(std::uint16_t);
  ssize_t (*recv)(int, void*, std::size_t, int);
  ssize_t (*recvfrom)(int, void*, std::size_t, int, sockaddr*, socklen_t*);
  int (*select)(int, fd_set*, fd_set*, fd_set*, timeval*);
  ssize_t (*send)(int, const void*, std::size_t, int);
  ssize_t (*sendto)(int, const void*, std::size_t, int, const sockaddr*, socklen_t);
  int (*setsockopt)(int, int, int, const void*, socklen_t);
  int (*shutdown)(int, int);
  int (*socket)(int, int, int);
  hostent* (*gethostbyaddr)(const void*, socklen_t, int);
  hostent* (*gethostbyname)(const char*);
  int (*gethostname)(char*, std::size_t);
  servent* (*getservbyport)(int, const char*);
  servent* (*getservbyname)(const char*, const char*);
  protoent* (*getprotobynumber)(int);
  protoent* (*getprotobyname)(const char*);
  int (*WSAStartup)(std::uint16_t, TWSAData*);
  int (*WSACleanup)();
  void (*WSASetLastError)(int);
  int (*WSAGetLastError)();
  int (*WSAIsBlocking)();
  int (*WSAUnhookBlockingHook)();
  TBlockingHook (*WSASetBlockingHook)(TBlockingHook);
  int (*WSACancelBlockingCall)();
  TAsyncHandle (*WSAAsyncGetServByName)(HWND, std::uint32_t, const char*, const char*, char*, int);
  TAsyncHandle (*WSAAsyncGetServByPort)(HWND, std::uint32_t, int, const char*, char*, int);
  TAsyncHandle (*WSAAsyncGetProtoByName)(HWND, std::uint32_t, const char*, char*, int);
  TAsyncHandle (*WSAAsyncGetProtoByNumber)(HWND, std::uint32_t, int, char*, int);
  TAsyncHandle (*WSAAsyncGetHostByName)(HWND, std::uint32_t, const char*, char*, int);
  TAsyncHandle (*WSAAsyncGetHostByAddr)(HWND, std::uint32_t, const char*, int, int, char*, int);
  int (*WSACancelAsyncRequest)(TAsyncHandle);
  int (*WSAAsyncSelect)(TSocket, HWND, std::uint32_t, long);
};

extern TSockFuncs SockFuncs;

// Loads the library when it is not loaded yet and fills the table. False when the library
// is missing (the table stays as it was) or at the first entry point it lacks (the
// entries found so far stay filled).
bool LoadWinsock();

// What the unit's finalisation does: frees the library and empties the table, so that no
// entry outlives it. Tests call it to start again.
void FreeWinsock();

// First argument in the low 16 bits, second in the high 16 bits.
std::uint32_t wsaMakeSyncReply(std::uint16_t low, std::uint16_t high);
std::uint32_t wsaMakeSelectReply(std::uint16_t low, std::uint16_t high);
// The low 16 bits of a message parameter.
std::uint16_t wsaGetAsyncBuflen(std::uint32_t param);
std::uint16_t wsaGetSelectEvent(std::uint32_t param);
// Its high 16 bits.
std::uint16_t wsaGetAsyncError(std::uint32_t param);
std::uint16_t wsaGetSelectError(std::uint32_t param);
