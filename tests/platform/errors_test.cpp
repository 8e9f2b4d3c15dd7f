/*
 * Checks the error layer that the platform calls report through: the last error kept for each
 * thread, its conversion to HRESULT, the translation of errno values and the system's message
 * texts. The tests need no fixture and share no state beyond the calling thread's last error.
 * Where a call is expected to fail, its last error is read before the next platform call can
 * replace it.
 */
#include <platform/types.h>

#include <gtest/gtest.h>

#include <thread>

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts as 1, so the 0 expected below must come from the new thread, which reads its own error
  // before setting one. The join finishes that write before the value is compared.
  DWORD other = 1;
  std::thread([&] {
    other = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
  }).join();
  EXPECT_EQ(other, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Success stays 0, while other codes get the Win32 facility and the failure bit: 5 becomes
// 0x80070005. S_FALSE counts as success although it isn't 0.
TEST(LastError, Win32ErrorsBecomeHresults) {
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

#include <cerrno>

// One errno has two translations, one for file calls and one for sockets. The file errors end as
// WSAEINVAL on the socket side, four connection errors keep the same WSA code on both, and
// EWOULDBLOCK and ENOMEM differ.
TEST(LastError, ErrnoMapsToPlatformCodes) {
  struct Case {
    int error;
    DWORD code;
    DWORD wsa;
  } cases[] = {
      {0, ERROR_SUCCESS, 0},
      {ENOENT, ERROR_FILE_NOT_FOUND, WSAEINVAL},
      {ENOTDIR, ERROR_PATH_NOT_FOUND, WSAEINVAL},
      {EACCES, ERROR_ACCESS_DENIED, WSAEACCES},
      {EBADF, ERROR_INVALID_HANDLE, WSAEBADF},
      {EBUSY, ERROR_SHARING_VIOLATION, WSAEINVAL},
      {EEXIST, ERROR_FILE_EXISTS, WSAEINVAL},
      {EINVAL, ERROR_INVALID_PARAMETER, WSAEINVAL},
      {ENXIO, ERROR_OPEN_FAILED, WSAEINVAL},
      {ERANGE, ERROR_INSUFFICIENT_BUFFER, WSAEINVAL},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY, WSAEINVAL},
      {ECONNREFUSED, WSAECONNREFUSED, WSAECONNREFUSED},
      {EWOULDBLOCK, ERROR_NO_DATA, WSAEWOULDBLOCK},
      {EADDRINUSE, WSAEADDRINUSE, WSAEADDRINUSE},
      {ETIMEDOUT, WSAETIMEDOUT, WSAETIMEDOUT},
      {ECONNRESET, WSAECONNRESET, WSAECONNRESET},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY, WSAENOBUFS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorFromErrno(c.error), c.code) << "errno " << c.error;
    EXPECT_EQ(WsaErrorFromErrno(c.error), c.wsa) << "errno " << c.error;
  }
}

// The returned length counts the line break but not the terminator: 42 + 2 = 44.
TEST(LastError, SystemMessageTexts) {
  char text[256];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           ERROR_FILE_NOT_FOUND, 0x400, text, sizeof text, nullptr),
            44u);
  EXPECT_STREQ(text, "The system cannot find the file specified.\r\n");
  // No text, a buffer too small, a source other than the system.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x12345, 0, text, sizeof text, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  // A text that doesn't fit 10 bytes gives 0 and an error, not a shortened text.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_SUCCESS, 0, text, 10, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "x", 0, 0, text, sizeof text, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}
