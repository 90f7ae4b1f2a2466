/*
 * Fills the global table of socket entry points by looking each name of kEntries up in the loaded
 * library and writing the address into that name's field. LoadWinsock and FreeWinsock share the
 * module handle and take the same mutex, and a static object's destructor calls FreeWinsock at
 * program end. The remaining functions pack two 16-bit values into a 32-bit message parameter and
 * split one apart again.
 */
#include "serial/socket/SlWUtil.h"

#include <cstring>
#include <mutex>

TSockFuncs SockFuncs{};

namespace {

struct Entry {
  const char* name;
  void* slot;  // the table's field
};

// Gives the address of a table field, so that the loader can fill any field without knowing its
// function type.
template <typename Function>
void* SlotOf(Function*& field) {
  // memcpy writes exactly sizeof(void*) bytes into the field, so a function pointer of any other
  // size would be filled only in part.
  static_assert(sizeof field == sizeof(void*));
  return static_cast<void*>(&field);
}

// The order of the look-ups: the table's, except that ioctlsocket comes after inet_ntoa.
const Entry kEntries[] = {
    {"accept", SlotOf(SockFuncs.accept)},
    {"bind", SlotOf(SockFuncs.bind)},
    {"closesocket", SlotOf(SockFuncs.closesocket)},
    {"connect", SlotOf(SockFuncs.connect)},
    {"getpeername", SlotOf(SockFuncs.getpeername)},
    {"getsockname", SlotOf(SockFuncs.getsockname)},
    {"getsockopt", SlotOf(SockFuncs.getsockopt)},
    {"htonl", SlotOf(SockFuncs.htonl)},
    {"htons", SlotOf(SockFuncs.htons)},
    {"inet_addr", SlotOf(SockFuncs.inet_addr)},
    {"inet_ntoa", SlotOf(SockFuncs.inet_ntoa)},
    {"ioctlsocket", SlotOf(SockFuncs.ioctlsocket)},
    {"listen", SlotOf(SockFuncs.listen)},
    {"ntohl", SlotOf(SockFuncs.ntohl)},
    {"ntohs", SlotOf(SockFuncs.ntohs)},
    {"recv", SlotOf(SockFuncs.recv)},
    {"recvfrom", SlotOf(SockFuncs.recvfrom)},
    {"select", SlotOf(SockFuncs.select)},
    {"send", SlotOf(SockFuncs.send)},
    {"sendto", SlotOf(SockFuncs.sendto)},
    {"setsockopt", SlotOf(SockFuncs.setsockopt)},
    {"shutdown", SlotOf(SockFuncs.shutdown)},
    {"socket", SlotOf(SockFuncs.socket)},
    {"gethostbyaddr", SlotOf(SockFuncs.gethostbyaddr)},
    {"gethostbyname", SlotOf(SockFuncs.gethostbyname)},
    {"gethostname", SlotOf(SockFuncs.gethostname)},
    {"getservbyport", SlotOf(SockFuncs.getservbyport)},
    {"getservbyname", SlotOf(SockFuncs.getservbyname)},
    {"getprotobynumber", SlotOf(SockFuncs.getprotobynumber)},
    {"getprotobyname", SlotOf(SockFuncs.getprotobyname)},
    {"WSAStartup", SlotOf(SockFuncs.WSAStartup)},
    {"WSACleanup", SlotOf(SockFuncs.WSACleanup)},
    {"WSASetLastError", SlotOf(SockFuncs.WSASetLastError)},
    {"WSAGetLastError", SlotOf(SockFuncs.WSAGetLastError)},
    {"WSAIsBlocking", SlotOf(SockFuncs.WSAIsBlocking)},
    {"WSAUnhookBlockingHook", SlotOf(SockFuncs.WSAUnhookBlockingHook)},
    {"WSASetBlockingHook", SlotOf(SockFuncs.WSASetBlockingHook)},
    {"WSACancelBlockingCall", SlotOf(SockFuncs.WSACancelBlockingCall)},
    {"WSAAsyncGetServByName", SlotOf(SockFuncs.WSAAsyncGetServByName)},
    {"WSAAsyncGetServByPort", SlotOf(SockFuncs.WSAAsyncGetServByPort)},
    {"WSAAsyncGetProtoByName", SlotOf(SockFuncs.WSAAsyncGetProtoByName)},
    {"WSAAsyncGetProtoByNumber", SlotOf(SockFuncs.WSAAsyncGetProtoByNumber)},
    {"WSAAsyncGetHostByName", SlotOf(SockFuncs.WSAAsyncGetHostByName)},
    {"WSAAsyncGetHostByAddr", SlotOf(SockFuncs.WSAAsyncGetHostByAddr)},
    {"WSACancelAsyncRequest", SlotOf(SockFuncs.WSACancelAsyncRequest)},
    {"WSAAsyncSelect", SlotOf(SockFuncs.WSAAsyncSelect)},
};

// A function-local static is built on its first call, so the lock is ready whenever the loader is
// first used.
std::mutex& ModuleLock() {
  static std::mutex lock;
  return lock;
}

void* module = nullptr;

// The unit's finalisation.
struct Finalizer {
  ~Finalizer() { FreeWinsock(); }
} finalizer;

}  // namespace

bool LoadWinsock() {
  std::lock_guard guard(ModuleLock());
  // The handle is kept, so a second call reuses the loaded library and fills the table again.
  if (module == nullptr) module = LoadSocketLibrary();
  if (module == nullptr) return false;
  for (const Entry& entry : kEntries) {
    void* address = SocketLibrarySymbol(module, entry.name);
    if (address == nullptr) return false;
    // Copying the bytes moves the address from an object pointer into a function-pointer field
    // without casting between the two kinds of pointer.
    std::memcpy(entry.slot, &address, sizeof address);
  }
  return true;
}

void FreeWinsock() {
  std::lock_guard guard(ModuleLock());
  // The table is emptied before the library goes, so no entry points into a freed module.
  SockFuncs = TSockFuncs{};
  // FreeSocketLibrary ignores null, so calling this when nothing is loaded only empties the table.
  FreeSocketLibrary(module);
  module = nullptr;
}

std::uint32_t wsaMakeSyncReply(std::uint16_t low, std::uint16_t high) {
  return MakeWinsockParam(low, high);
}

std::uint32_t wsaMakeSelectReply(std::uint16_t low, std::uint16_t high) { return wsaMakeSyncReply(low, high); }

// For example, param 0x27350008 gives 0x0008 here, and 0x2735 from wsaGetAsyncError.
std::uint16_t wsaGetAsyncBuflen(std::uint32_t param) { return static_cast<std::uint16_t>(param & 0xFFFF); }

// A select event sits in the same low half as an async buffer length.
std::uint16_t wsaGetSelectEvent(std::uint32_t param) { return wsaGetAsyncBuflen(param); }

std::uint16_t wsaGetAsyncError(std::uint32_t param) { return static_cast<std::uint16_t>(param >> 16); }

// A select error sits in the same high half as an async error.
std::uint16_t wsaGetSelectError(std::uint32_t param) { return wsaGetAsyncError(param); }
