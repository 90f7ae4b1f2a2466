// A non-visual component over the sockets library for TCP connections: it starts the
// library, runs the socket calls on handles the caller keeps, converts and looks up
// addresses, and turns the library's window notifications into events on the thread
// that created it (which must pump its messages, see SwMsgWindow.h).
//
// Where the library is missing or did not start, every operation raises
// ESioSocketException "Winsock not initialized - <reason>".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Exception.h"
#include "serial/core/OoMisc.h"
#include "serial/socket/SlWUtil.h"

class ESioSocketException : public platform::Exception {
 public:
  // Message: the code's text.
  explicit ESioSocketException(std::int32_t code);
  // The library is not loaded or did not start; code is why.
  static ESioSocketException NotInitialized(std::int32_t code);

  std::int32_t ErrorCode = 0;

 private:
  ESioSocketException(std::string message, std::int32_t code);
};

class TSioSocket;
using TWsNotifyEvent = std::function<void(TSioSocket* sender, TSocket socket)>;
using TWsSocketErrorEvent = std::function<void(TSioSocket* sender, TSocket socket, int errorCode)>;

// For components built on this one.
enum TWsMode { wsClient, wsServer };

class TSioSocket : public TSioBaseComponent {
 public:
  // The notification message the library sends to the hidden window.
  static constexpr std::uint32_t kSocketMessage = 2833;
  static constexpr std::uint16_t kWinsockVersion = 0x0101;

  explicit TSioSocket(TSioBaseComponent* owner = nullptr);
  ~TSioSocket() override;

  std::string GetDescription() const;
  std::string GetSystemStatus() const;
  HWND GetHandle() const;
  int GetLastError() const;

  // Empty on failure.
  std::string GetLocalHost() const;
  std::string GetLocalAddress() const;

  // The names are parenthesised so that the system's macros of the same names, where a
  // caller has them in scope, do not replace them.
  std::uint32_t(htonl)(std::uint32_t value) const;
  std::uint16_t(htons)(std::uint16_t value) const;
  std::uint32_t(ntohl)(std::uint32_t value) const;
  std::uint16_t(ntohs)(std::uint16_t value) const;
  // Addresses in network byte order. String2NetAddr reads at most 15 characters.
  std::string NetAddr2String(std::uint32_t address) const;
  std::uint32_t String2NetAddr(const std::string& text) const;

  // Empty or 0 when there is none. LookupPort takes the port as the library does, in
  // network byte order; LookupService answers a TCP port in host byte order.
  std::string LookupAddress(std::uint32_t address) const;
  std::uint32_t LookupName(const std::string& name) const;
  std::string LookupPort(std::uint16_t port) const;
  std::uint16_t LookupService(const std::string& name) const;

  // Each returns the library's result. A failure (-1) goes to DoError, except "would
  // block" from connect, listen, read, write and shutdown, which is no error there.
  TSocket CreateSocket();  // raises on failure
  int BindSocket(TSocket socket, const TSockAddrIn& address);
  int ConnectSocket(TSocket socket, const TSockAddrIn& address);
  int ListenSocket(TSocket socket, int backlog);
  TSocket AcceptSocket(TSocket socket, TSockAddrIn& address);
  int ReadSocket(TSocket socket, void* buffer, int size, int flags);
  int WriteSocket(TSocket socket, const void* buffer, int size, int flags);
  int ShutdownSocket(TSocket socket, int how);
  int CloseSocket(TSocket socket);
  int SetSocketOptions(TSocket socket, int level, int option, const void* value, int size);
  // Events (FD_READ .. FD_CLOSE) to notify through the hidden window; 0 stops them.
  int SetAsyncStyles(TSocket socket, long events);

  // Whether the socket becomes readable (writable) within timeoutMs.
  bool CanReadSocket(TSocket socket, int timeoutMs);
  bool CanWriteSocket(TSocket socket, int timeoutMs);

  TWsNotifyEvent OnAccept;
  TWsNotifyEvent OnConnect;
  TWsNotifyEvent OnDisconnect;
  TWsNotifyEvent OnRead;
  TWsNotifyEvent OnWrite;
  TWsSocketErrorEvent OnError;

 protected:
  // Told of a start-up failure; does nothing here.
  virtual void ShowErrorMessage(int errorCode);
  // Raises "not initialized" with the start-up error unless the library started.
  void CheckLoaded() const;
  // OnError when assigned, else raises ESioSocketException.
  void DoError(TSocket socket, int errorCode);

 private:
  std::intptr_t WndProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
  void Notify(std::uint32_t lParam, TSocket socket);
  int Checked(int result, TSocket socket, bool wouldBlockIsFine);
  bool Poll(TSocket socket, short events, int timeoutMs);

  bool winsockLoaded_ = false;
  int startupError_ = 0;
  TWSAData data_{};
  HWND window_ = 0;
};
