/*
 * Keeps a last-error code for each thread and translates Linux errno values into Windows error
 * codes, and those codes into texts. ErrorFromErrno prefers the general system codes and falls
 * back on SocketError, while WsaErrorFromErrno goes to SocketError almost at once, so one errno
 * can give two different codes. Neither stores its result: a caller that wants it kept passes it
 * to SetLastError. FormatMessageA finds a code's text in kMessages and reports its own failures
 * through SetLastError.
 */
#include <platform/kernel_object.h>
#include <platform/registry.h>
#include <platform/types.h>
#include <platform/wininet.h>

#include <cstdio>
#include <cstring>

namespace {
// Each thread starts at ERROR_SUCCESS and sees only its own errors, so a failure on one thread
// cannot replace the code another is about to read.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

// Reading does not clear the code: it stays until the thread's next SetLastError, so an old
// failure can still be seen after a later call that succeeded without setting it.
DWORD GetLastError() {
  return t_lastError;
}

void SetLastError(DWORD error) {
  t_lastError = error;
}

#include <cerrno>

namespace {

// Errors that sockets report; the same numbers as a Winsock error.
DWORD SocketError(int error) {
  // 0 means that the errno has no socket code; both callers test for it and put a default of their
  // own in its place.
  switch (error) {
    case EINTR:
      return WSAEINTR;
    case EBADF:
      return WSAEBADF;
    case EACCES:
      return WSAEACCES;
    case EFAULT:
      return WSAEFAULT;
    case EINVAL:
      return WSAEINVAL;
    case EMFILE:
      return WSAEMFILE;
    // On Linux EWOULDBLOCK and EAGAIN are one number, so a further case for EAGAIN would not
    // compile. ErrorFromErrno answers that number with ERROR_NO_DATA before it gets here; only
    // WsaErrorFromErrno reaches this case.
    case EWOULDBLOCK:
      return WSAEWOULDBLOCK;
    case EINPROGRESS:
      return WSAEINPROGRESS;
    case EALREADY:
      return WSAEALREADY;
    case ENOTSOCK:
      return WSAENOTSOCK;
    case EDESTADDRREQ:
      return WSAEDESTADDRREQ;
    case EMSGSIZE:
      return WSAEMSGSIZE;
    case EPROTOTYPE:
      return WSAEPROTOTYPE;
    case ENOPROTOOPT:
      return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
      return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
      return WSAESOCKTNOSUPPORT;
    // EOPNOTSUPP shares its number with ENOTSUP on Linux, which ErrorFromErrno also answers
    // itself, with ERROR_NOT_SUPPORTED.
    case EOPNOTSUPP:
      return WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
      return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT:
      return WSAEAFNOSUPPORT;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case ENETDOWN:
      return WSAENETDOWN;
    case ENETUNREACH:
      return WSAENETUNREACH;
    case ENETRESET:
      return WSAENETRESET;
    case ECONNABORTED:
      return WSAECONNABORTED;
    case ECONNRESET:
      return WSAECONNRESET;
    // A write to a connection that can no longer take it counts as a reset, like ECONNRESET;
    // ErrorFromErrno gives ERROR_BROKEN_PIPE for the same errno.
    case EPIPE:
      return WSAECONNRESET;
    case ENOBUFS:
      return WSAENOBUFS;
    case EISCONN:
      return WSAEISCONN;
    case ENOTCONN:
      return WSAENOTCONN;
    case ESHUTDOWN:
      return WSAESHUTDOWN;
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case ELOOP:
      return WSAELOOP;
    case ENAMETOOLONG:
      return WSAENAMETOOLONG;
    case EHOSTDOWN:
      return WSAEHOSTDOWN;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    default:
      return 0;
  }
}

}  // namespace

// An errno known to both lists gets the code of this switch: EBADF gives ERROR_INVALID_HANDLE here
// but WSAEBADF from WsaErrorFromErrno. A case added here therefore also changes what callers get
// for a socket error of that number.
DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    // Missing permission and a read-only file system end in one code, so a caller that must tell
    // them apart has to look at errno itself.
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENXIO:
    case ENODEV:
      return ERROR_OPEN_FAILED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOSYS:
      return ERROR_CALL_NOT_IMPLEMENTED;
    case ERANGE:
    case EOVERFLOW:
      return ERROR_INSUFFICIENT_BUFFER;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EISDIR:
      return ERROR_DIRECTORY;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EAGAIN:
      return ERROR_NO_DATA;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ETIME:
      return ERROR_SEM_TIMEOUT;
    case ECANCELED:
      return ERROR_OPERATION_ABORTED;
    case EFAULT:
      return ERROR_NOACCESS;
    case EIO:
      return ERROR_CANTREAD;
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    default: {
      // ECONNREFUSED, for example, has no case above and becomes WSAECONNREFUSED. An errno that
      // SocketError does not know either, such as ECHILD, ends as ERROR_INVALID_FUNCTION, so a
      // failure never comes out as ERROR_SUCCESS.
      const DWORD socketError = SocketError(error);
      return socketError ? socketError : ERROR_INVALID_FUNCTION;
    }
  }
}

DWORD WsaErrorFromErrno(int error) {
  if (error == 0) return 0;
  // SocketError has no case for ENOMEM, so without this line it would end in the default below as
  // WSAEINVAL, a wrong argument instead of a lack of memory.
  if (error == ENOMEM) return WSAENOBUFS;
  const DWORD socketError = SocketError(error);
  return socketError ? socketError : WSAEINVAL;
}

void platform::LogUnsupported(const char* function, const char* what) {
  // fprintf may change errno, and a caller may still have to translate the errno of its own call
  // after logging.
  const int savedErrno = errno;
  std::fprintf(stderr, "platform: %s: %s is not supported on Linux\n", function, what);
  errno = savedErrno;
}

namespace {

// One row of the table that FormatMessageA searches from the top, stopping at the first match: a
// second row for a code would never be used. The text carries no line break, since FormatMessageA
// adds it.
struct MessageText {
  DWORD code;
  const char* text;
};

// The platform's texts of the codes this layer reports.
constexpr MessageText kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_HANDLE_DISK_FULL, "The disk is full."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_OPEN_FAILED, "The system cannot open the device or file specified."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_BAD_PIPE, "The pipe state is invalid."},
    {ERROR_PIPE_BUSY, "All pipe instances are busy."},
    {ERROR_NO_DATA, "The pipe is being closed."},
    {ERROR_PIPE_NOT_CONNECTED, "No process is on the other end of the pipe."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_BADDB, "The configuration registry database is corrupt."},
    {ERROR_REGISTRY_IO_FAILED,
     "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or write out, "
     "or flush, one of the files that contain the system's image of the registry."},
    // Internet access (platform/wininet.h).
    {ERROR_INTERNET_TIMEOUT, "The operation timed out"},
    {ERROR_INTERNET_INVALID_URL, "The URL is invalid"},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, "The URL does not use a recognized protocol"},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server name or address could not be resolved"},
    {ERROR_INTERNET_BAD_OPTION_LENGTH, "The length is incorrect for the option type"},
    {ERROR_INTERNET_OPERATION_CANCELLED, "The operation was canceled"},
    {ERROR_INTERNET_INCORRECT_HANDLE_TYPE, "The supplied handle is the wrong type for the requested operation"},
    {ERROR_INTERNET_INCORRECT_HANDLE_STATE, "The handle is in the wrong state for the requested operation"},
    {ERROR_INTERNET_CANNOT_CONNECT, "A connection with the server could not be established"},
    {ERROR_INTERNET_CONNECTION_ABORTED, "The connection with the server was terminated abnormally"},
    {ERROR_INTERNET_CONNECTION_RESET, "The connection with the server was reset"},
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID, "The date in the certificate is invalid or has expired"},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID, "The host name in the certificate is invalid or does not match"},
    {ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED, "The server is requesting client authentication"},
    {ERROR_INTERNET_INVALID_CA, "The certificate authority is invalid or incorrect"},
    {ERROR_INTERNET_SEC_CERT_ERRORS, "The SSL certificate contains errors."},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "An error occurred in the secure channel support"},
    {ERROR_HTTP_HEADER_NOT_FOUND, "The requested header was not found"},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server returned an invalid or unrecognized response"},
    {ERROR_HTTP_INVALID_HEADER, "The supplied HTTP header is invalid"},
    {ERROR_HTTP_HEADER_ALREADY_EXISTS, "The HTTP header already exists"},
    {ERROR_HTTP_REDIRECT_FAILED, "The HTTP redirect request failed"},
};

}  // namespace

// Serves one form of the call: a system message copied into the caller's own buffer. Returns the
// length without the terminating null, or 0 with the reason in the thread's last error; success
// leaves the last error as it was. The unnamed parameters have no effect.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD, char* buffer, DWORD size, void*) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING)) ||
      source != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  for (const MessageText& m : kMessages) {
    if (m.code != messageId) continue;
    // The text and a line break; every call's result object asks for one.
    const size_t text = std::strlen(m.text);
    const size_t length = text + 2;
    // length leaves out the terminating null, so a buffer of exactly that size is still one byte
    // short. "Access is denied." has 17 characters, which makes length 19 and the smallest
    // accepted size 20. A refused buffer is left untouched.
    if (buffer == nullptr || length >= size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(buffer, m.text, text);
    // The third byte is the literal's own null, which ends the string: the copy above brought
    // none.
    std::memcpy(buffer + text, "\r\n", 3);
    return static_cast<DWORD>(length);
  }
  // A code without a row, such as WSAECONNREFUSED, ends here, so callers need a text of their own
  // for that case.
  SetLastError(ERROR_MR_MID_NOT_FOUND);
  return 0;
}
