/*
 * Maps a system error number from the file routines to the library's negative file code; several
 * errno values share one code, and any number not listed becomes -162.
 */
#include "serial/core/SlConst.h"

#include <cerrno>

std::int32_t SioFileErrorCode(int err) {
  switch (err) {
    case ENOENT:
      return ecFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return ecPathNotFound;
    case EMFILE:
    case ENFILE:
      return ecTooManyFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return ecAccessDenied;
    case EBADF:
      return ecInvalidHandle;
    case ENOMEM:
      return ecOutOfMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return -101;  // disk is full
    case EROFS:
      return -150;  // write-protected
    case EIO:
      return -160;  // device write fault
    default:
      return -162;  // general failure
  }
}
