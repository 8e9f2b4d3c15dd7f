// The "zel:" protocol: every page, script, style sheet and image a container's browser loads
// through a "zel:" URL is served by a CZELAPP, made by the CZELAPPFactory registered in the
// internet session for the scheme "zel". Start has the whole content prepared at once by the
// served-data pre-parse, reports it as fully available with its content type, and Read hands it
// out. A request that cannot be prepared switches the browser to Continue, which tells the page of
// an own-mode container with "ZELOnImportFileError" and ends the request with S_FALSE.
//
// Through IInternetProtocolInfo the object maps a "zel:" URL to the URL of its zone ("file:///"
// for local paths, "http://" for web addresses) and combines relative URLs against the base's
// folder with the file system's path expansion.
#pragma once

#include <platform/urlmon.h>

#include <atomic>
#include <string>

#include "base/paths.h"

// The container flag of the program's own mode (pages reach the host through window.external).
inline constexpr DWORD WB_ALLOWSZEL = 0x100000;

class CZELAPP final : public IInternetProtocol,
                      public IInternetProtocolInfo,
                      public IInternetProtocolSink,
                      public IWinInetInfo {
 public:
  CZELAPP() = default;
  CZELAPP(const CZELAPP&) = delete;
  CZELAPP& operator=(const CZELAPP&) = delete;

  // IUnknown (IWinInetInfo is not answered).
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IInternetProtocol
  HRESULT STDMETHODCALLTYPE Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo* bindInfo, DWORD flags,
                                  HANDLE_PTR reserved) override;
  HRESULT STDMETHODCALLTYPE Continue(PROTOCOLDATA* data) override;
  HRESULT STDMETHODCALLTYPE Abort(HRESULT, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Terminate(DWORD options) override;
  HRESULT STDMETHODCALLTYPE Suspend() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRequest(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnlockRequest() override { return S_OK; }

  // IInternetProtocolInfo
  HRESULT STDMETHODCALLTYPE ParseUrl(LPCWSTR url, PARSEACTION action, DWORD flags, LPWSTR result, DWORD resultSize,
                                     DWORD* resultLength, DWORD reserved) override;
  HRESULT STDMETHODCALLTYPE CombineUrl(LPCWSTR base, LPCWSTR relative, DWORD flags, LPWSTR result, DWORD resultSize,
                                       DWORD* resultLength, DWORD reserved) override;
  HRESULT STDMETHODCALLTYPE CompareUrl(LPCWSTR, LPCWSTR, DWORD) override { return INET_E_DEFAULT_ACTION; }
  HRESULT STDMETHODCALLTYPE QueryInfo(LPCWSTR, QUERYOPTION, DWORD, LPVOID, DWORD, DWORD*, DWORD) override {
    return INET_E_DEFAULT_ACTION;
  }

  // IInternetProtocolSink: forwarded to the sink given to Start.
  HRESULT STDMETHODCALLTYPE Switch(PROTOCOLDATA* data) override;
  HRESULT STDMETHODCALLTYPE ReportProgress(ULONG status, LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE ReportData(DWORD bscf, ULONG progress, ULONG progressMax) override;
  HRESULT STDMETHODCALLTYPE ReportResult(HRESULT result, DWORD error, LPCWSTR text) override;

  // IWinInetInfo
  HRESULT STDMETHODCALLTYPE QueryOption(DWORD, LPVOID, DWORD*) override { return S_OK; }

 private:
  ~CZELAPP();
  std::atomic<LONG> refs_{1};
  IInternetProtocolSink* sink_ = nullptr;  // AddRef'd by Start, released by Terminate
  DWORD length_ = 0;
  char* text_ = nullptr;  // the served text (heap block of the pre-parse)
  DWORD position_ = 0;
  std::string url_;  // the request URL in the ANSI code page
};

class CZELAPPFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  std::atomic<LONG> refs_{1};
};

// Prepares the HTML engine for the program: OLE on the calling thread and the "zel:" protocol in
// the process's internet session. False when the session cannot be had.
BOOL ZELCCInitializeMSHTML();
