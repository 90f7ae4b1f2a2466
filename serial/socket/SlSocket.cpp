/*
 * Wraps a sockets library reached through SockFuncs for TCP work. The constructor loads and starts
 * the library, keeps any start-up failure in startupError_, and creates a hidden message window
 * whose messages go to WndProc. Every public operation first calls CheckLoaded, so a failed start
 * makes each of them throw. Socket calls pass their result through Checked, which sends a failure
 * to DoError (the OnError handler, or an exception), optionally letting "would block" through.
 * Library notifications arrive on the window as kSocketMessage, and Notify turns each into one of
 * the On* events.
 */
#include "serial/socket/SlSocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/Format.h"
#include "serial/core/SlExcept.h"
#include "serial/core/SlStrMap.h"

namespace {

// WndProc answers this message with 1 and passes nothing on to the event handlers.
constexpr std::uint32_t kQueryEndSession = 0x0011;
// Size of the buffer for gethostname; one byte is held back and the buffer is zeroed, so the name
// always ends in a terminator.
constexpr int kHostNameSize = 256;
constexpr std::size_t kAddressTextMax = 15;

}  // namespace

// ---- ESioSocketException ---------------------------------------------------------------------

ESioSocketException::ESioSocketException(std::int32_t code) : ESioSocketException(SioLoadStr(code), code) {}

ESioSocketException::ESioSocketException(std::string message, std::int32_t code)
    : platform::Exception(std::move(message)), ErrorCode(code) {}

// The message is text 9004 formatted with the reason's text as its one argument; ErrorCode keeps
// the reason code, not 9004.
ESioSocketException ESioSocketException::NotInitialized(std::int32_t code) {
  return ESioSocketException(platform::Format(SioLoadStr(9004), {SioLoadStr(code)}), code);
}

// ---- life cycle ------------------------------------------------------------------------------

TSioSocket::TSioSocket(TSioBaseComponent* owner) : TSioBaseComponent(owner) {
  // When loading or starting fails, the constructor returns before creating the window, so window_
  // stays 0 and the destructor skips DestroyMsgWindow.
  winsockLoaded_ = LoadWinsock();
  if (!winsockLoaded_) {
    startupError_ = 9002;
    ShowErrorMessage(startupError_);
    return;
  }
  // WSAStartup returns its error code directly, so that code becomes startupError_ and is the
  // reason CheckLoaded reports.
  startupError_ = SockFuncs.WSAStartup(kWinsockVersion, &data_);
  if (startupError_ != 0) {
    ShowErrorMessage(startupError_);
    return;
  }
  // A version mismatch does not return early: the window is still created, but startupError_ is
  // non-zero, so every later operation still throws.
  if (data_.wVersion != kWinsockVersion) {
    startupError_ = 9003;
    ShowErrorMessage(startupError_);
  }
  // The lambda captures this, so messages reach WndProc until the destructor destroys the window.
  window_ = CreateMsgWindow("TSioSocket", [this](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    return WndProc(msg, wParam, lParam);
  });
}

TSioSocket::~TSioSocket() {
  // This runs even when WSAStartup failed, because winsockLoaded_ only records that the library
  // loaded.
  if (winsockLoaded_) {
    SockFuncs.WSACancelBlockingCall();
    SockFuncs.WSACleanup();
  }
  if (window_ != 0) DestroyMsgWindow(window_);
}

void TSioSocket::ShowErrorMessage(int) {}

void TSioSocket::CheckLoaded() const {
  if (startupError_ != 0) throw ESioSocketException::NotInitialized(startupError_);
}

void TSioSocket::DoError(TSocket socket, int errorCode) {
  if (!OnError) throw ESioSocketException(errorCode);
  // A copy: the handler may free this component.
  const TWsSocketErrorEvent handler = OnError;
  handler(this, socket, errorCode);
}

// ---- notifications ---------------------------------------------------------------------------

std::intptr_t TSioSocket::WndProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  if (msg == kQueryEndSession) return 1;
  if (msg != kSocketMessage) return 0;
  // Exceptions from handlers or from DoError are caught here and reported, so they never propagate
  // out of the window procedure.
  try {
    Notify(static_cast<std::uint32_t>(lParam), static_cast<TSocket>(wParam));
  } catch (const std::exception& e) {
    ReportSioException(e);
  }
  return 0;
}

void TSioSocket::Notify(std::uint32_t lParam, TSocket socket) {
  // lParam carries both an error and an event; an error goes to DoError and the event handler is
  // not called.
  if (const int error = wsaGetSelectError(lParam); error != 0) {
    DoError(socket, error);
    return;
  }
  const TWsNotifyEvent* event = nullptr;
  switch (wsaGetSelectEvent(lParam)) {
    case FD_READ:
      event = &OnRead;
      break;
    case FD_WRITE:
      event = &OnWrite;
      break;
    case FD_ACCEPT:
      event = &OnAccept;
      break;
    case FD_CONNECT:
      event = &OnConnect;
      break;
    case FD_CLOSE:
      event = &OnDisconnect;
      break;
    default:
      return;
  }
  // An unassigned handler is skipped, and events other than the five above return at the default
  // case.
  if (!*event) return;
  const TWsNotifyEvent handler = *event;  // the handler may free this component
  handler(this, socket);
}

// ---- properties ------------------------------------------------------------------------------

std::string TSioSocket::GetDescription() const {
  CheckLoaded();
  return data_.szDescription;
}

std::string TSioSocket::GetSystemStatus() const {
  CheckLoaded();
  return data_.szSystemStatus;
}

HWND TSioSocket::GetHandle() const {
  CheckLoaded();
  return window_;
}

int TSioSocket::GetLastError() const {
  CheckLoaded();
  return SockFuncs.WSAGetLastError();
}

std::string TSioSocket::GetLocalHost() const {
  CheckLoaded();
  char name[kHostNameSize] = {};
  // On failure this returns an empty string, never a partial name.
  if (SockFuncs.gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string TSioSocket::GetLocalAddress() const {
  CheckLoaded();
  const std::string host = GetLocalHost();
  // A missing host name and a failed lookup (0) both give an empty string.
  if (host.empty()) return {};
  const std::uint32_t address = LookupName(host);
  return address == 0 ? std::string() : NetAddr2String(address);
}

// ---- conversions and look-ups ------------------------------------------------------------------

std::uint32_t(TSioSocket::htonl)(std::uint32_t value) const {
  CheckLoaded();
  return (SockFuncs.htonl)(value);
}

std::uint16_t(TSioSocket::htons)(std::uint16_t value) const {
  CheckLoaded();
  return (SockFuncs.htons)(value);
}

std::uint32_t(TSioSocket::ntohl)(std::uint32_t value) const {
  CheckLoaded();
  return (SockFuncs.ntohl)(value);
}

std::uint16_t(TSioSocket::ntohs)(std::uint16_t value) const {
  CheckLoaded();
  return (SockFuncs.ntohs)(value);
}

std::string TSioSocket::NetAddr2String(std::uint32_t address) const {
  CheckLoaded();
  in_addr in{};
  in.s_addr = address;
  const char* text = SockFuncs.inet_ntoa(in);
  return text == nullptr ? std::string() : std::string(text);
}

std::uint32_t TSioSocket::String2NetAddr(const std::string& text) const {
  CheckLoaded();
  return SockFuncs.inet_addr(text.substr(0, kAddressTextMax).c_str());
}

std::string TSioSocket::LookupAddress(std::uint32_t address) const {
  CheckLoaded();
  // The address is passed as its 4 bytes in network order, as inet_addr and LookupName produce it.
  const hostent* host = SockFuncs.gethostbyaddr(&address, sizeof address, AF_INET);
  return host == nullptr || host->h_name == nullptr ? std::string() : std::string(host->h_name);
}

std::uint32_t TSioSocket::LookupName(const std::string& name) const {
  CheckLoaded();
  const hostent* host = SockFuncs.gethostbyname(name.c_str());
  // Only the first address of an IPv4 entry is used; any other family or an empty list gives 0.
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_addr_list == nullptr ||
      host->h_addr_list[0] == nullptr)
    return 0;
  in_addr address{};
  std::memcpy(&address, host->h_addr_list[0], sizeof address);
  return address.s_addr;
}

std::string TSioSocket::LookupPort(std::uint16_t port) const {
  CheckLoaded();
  // A null protocol lets the entry for any protocol match the port.
  const servent* service = SockFuncs.getservbyport(port, nullptr);
  return service == nullptr || service->s_name == nullptr ? std::string() : std::string(service->s_name);
}

std::uint16_t TSioSocket::LookupService(const std::string& name) const {
  CheckLoaded();
  const servent* service = SockFuncs.getservbyname(name.c_str(), "tcp");
  if (service == nullptr) return 0;
  // s_port is in network order, so it is converted; for example, the "http" entry comes back as
  // 80.
  return (SockFuncs.ntohs)(static_cast<std::uint16_t>(service->s_port));
}

// ---- socket operations -------------------------------------------------------------------------

int TSioSocket::Checked(int result, TSocket socket, bool wouldBlockIsFine) {
  // Success passes through unchanged. A tolerated WSAEWOULDBLOCK still returns SOCKET_ERROR
  // without DoError, so the caller must tell it apart from success. After OnError handles a
  // failure, -1 is still returned.
  if (result != SOCKET_ERROR) return result;
  const int error = SockFuncs.WSAGetLastError();
  if (wouldBlockIsFine && error == WSAEWOULDBLOCK) return result;
  DoError(socket, error);
  return result;
}

TSocket TSioSocket::CreateSocket() {
  CheckLoaded();
  const TSocket socket = SockFuncs.socket(AF_INET, SOCK_STREAM, 0);
  // Unlike the other calls, a failure here always throws, even when OnError is assigned.
  if (socket == INVALID_SOCKET) throw ESioSocketException(SockFuncs.WSAGetLastError());
  return socket;
}

int TSioSocket::BindSocket(TSocket socket, const TSockAddrIn& address) {
  CheckLoaded();
  return Checked(SockFuncs.bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), socket,
                 false);
}

int TSioSocket::ConnectSocket(TSocket socket, const TSockAddrIn& address) {
  CheckLoaded();
  return Checked(SockFuncs.connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                 socket, true);
}

int TSioSocket::ListenSocket(TSocket socket, int backlog) {
  CheckLoaded();
  return Checked(SockFuncs.listen(socket, backlog), socket, true);
}

TSocket TSioSocket::AcceptSocket(TSocket socket, TSockAddrIn& address) {
  CheckLoaded();
  socklen_t size = sizeof address;
  return Checked(SockFuncs.accept(socket, reinterpret_cast<sockaddr*>(&address), &size), socket, false);
}

int TSioSocket::ReadSocket(TSocket socket, void* buffer, int size, int flags) {
  CheckLoaded();
  // A negative size is clamped to 0 so that the cast to size_t cannot become a huge length.
  if (size < 0) size = 0;
  const auto got = SockFuncs.recv(socket, buffer, static_cast<std::size_t>(size), flags);
  return Checked(static_cast<int>(got), socket, true);
}

int TSioSocket::WriteSocket(TSocket socket, const void* buffer, int size, int flags) {
  CheckLoaded();
  if (size < 0) size = 0;
  const auto sent = SockFuncs.send(socket, buffer, static_cast<std::size_t>(size), flags);
  return Checked(static_cast<int>(sent), socket, true);
}

int TSioSocket::ShutdownSocket(TSocket socket, int how) {
  CheckLoaded();
  return Checked(SockFuncs.shutdown(socket, how), socket, true);
}

int TSioSocket::CloseSocket(TSocket socket) {
  CheckLoaded();
  return Checked(SockFuncs.closesocket(socket), socket, false);
}

int TSioSocket::SetSocketOptions(TSocket socket, int level, int option, const void* value, int size) {
  CheckLoaded();
  if (size < 0) size = 0;
  return Checked(SockFuncs.setsockopt(socket, level, option, value, static_cast<socklen_t>(size)), socket,
                 false);
}

int TSioSocket::SetAsyncStyles(TSocket socket, long events) {
  CheckLoaded();
  // The chosen events come back as kSocketMessage on window_ and go through WndProc to Notify.
  return Checked(SockFuncs.WSAAsyncSelect(socket, window_, kSocketMessage, events), socket, false);
}

// poll, not select: a handle above the select set's size must not write past it.
bool TSioSocket::Poll(TSocket socket, short events, int timeoutMs) {
  CheckLoaded();
  // Not a socket: the desktop library's select fails at once, where poll would wait.
  int type = 0;
  socklen_t size = sizeof type;
  // SO_TYPE succeeds only on sockets, so anything else fails at once with WSAENOTSOCK set as the
  // last error.
  if (SockFuncs.getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &size) != 0) {
    SockFuncs.WSASetLastError(WSAENOTSOCK);
    return false;
  }
  // A negative timeout returns false without waiting.
  if (timeoutMs < 0) return false;
  using Clock = std::chrono::steady_clock;
  // A fixed deadline makes a retry after EINTR wait only the time left: with 1000 ms and a signal
  // at 300 ms, poll runs again for about 700 ms.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd fd{socket, events, 0};
    const int result = ::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    // Only a ready descriptor that is not POLLNVAL counts as true, so POLLERR or POLLHUP still
    // count as ready. A timeout (0) or any error other than EINTR gives false.
    if (result >= 0 || errno != EINTR) return result > 0 && (fd.revents & POLLNVAL) == 0;
  }
}

// POLLIN also becomes ready at end of stream, so true may mean that a read will return 0.
bool TSioSocket::CanReadSocket(TSocket socket, int timeoutMs) { return Poll(socket, POLLIN, timeoutMs); }

bool TSioSocket::CanWriteSocket(TSocket socket, int timeoutMs) { return Poll(socket, POLLOUT, timeoutMs); }
