// The sockets library's asynchronous database look-ups (WSAAsyncGet... and
// WSACancelAsyncRequest), made of the C library's reentrant netdb calls. One worker thread
// runs the requests in the order they came; each answer is laid out in the caller's buffer
// as the C library's record (every pointer into that buffer) and announced by a message to
// the caller's window: wParam the request's handle, lParam the error in its high 16 bits
// and the bytes the record needs in its low 16 bits. A buffer too small gets WSAENOBUFS and
// is left as it was.
//
// A call that cannot start returns 0 with the reason, a 10000-range code, in errno.
#pragma once

#include <cstdint>

#include "serial/socket/SwWinsock.h"

namespace winsock_lookup {

// proto may be null (any protocol).
TAsyncHandle GetServByName(HWND wnd, std::uint32_t msg, const char* name, const char* proto, char* buf, int buflen);
// port in network byte order.
TAsyncHandle GetServByPort(HWND wnd, std::uint32_t msg, int port, const char* proto, char* buf, int buflen);
TAsyncHandle GetProtoByName(HWND wnd, std::uint32_t msg, const char* name, char* buf, int buflen);
TAsyncHandle GetProtoByNumber(HWND wnd, std::uint32_t msg, int number, char* buf, int buflen);
TAsyncHandle GetHostByName(HWND wnd, std::uint32_t msg, const char* name, char* buf, int buflen);
// addr holds len bytes of an address of family type.
TAsyncHandle GetHostByAddr(HWND wnd, std::uint32_t msg, const char* addr, int len, int type, char* buf, int buflen);

// 0 for a request not answered yet: from then on its buffer is not touched and no message
// comes. -1 with WSAEALREADY for one already answered (or dropped), WSAEINVAL for a handle
// never handed out.
int CancelAsyncRequest(TAsyncHandle handle);

// For the library's last clean-up: requests still waiting are dropped without an answer,
// one under way is finished but not answered, and the worker thread is joined. A later
// request starts a new worker.
void StopLookups();

}  // namespace winsock_lookup

// Defined in SwWinsock.cpp: whether WSAStartup is in effect.
bool WinsockStarted();
