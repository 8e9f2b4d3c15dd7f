// ZELSystemService: page script installs, starts, stops, removes and queries a service whose
// program is an executable it names, and sends commands to the running service over the message
// pipe "\\.\pipe\<service name>".
//
// The service name is the executable's file name without its extension, blanks made "_"
// ("My Service.exe" is the service "My_Service", shown as "My Service"). A request is the text
// "command, data" written as one UTF-16 message; the service answers one UTF-16 message: a decimal
// code, optionally "," and a data text. Every member answers a result object (Success, ErrorCode,
// SystemErrorCode ...); the service layer below is the platform's stand-in (platform/services.h),
// which runs the program as a detached process of the user.
//
// The members block the page's thread while they retry (up to about 10.5 s) but keep its messages
// flowing; Invoke waits at most 10,000 ms for the answer and then reports ZELERROR_TIMEOUT (201).
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include <string>

#include "browser/dispatchex.h"

// The names of a service made from an executable path: the display name (file name without its
// extension) and the service name (blanks made "_").
struct ZELServiceNames {
  std::string display;
  std::string service;
};
ZELServiceNames ZELServiceNamesOfPath(const std::string& path);

// A reply of a service split into its code and data text; the system error code it stands for
// (-1, or with a non-zero code and data the data read as a number).
struct ZELServiceReply {
  LONG code;
  std::string data;
  DWORD systemCode;
};
ZELServiceReply ZELParseServiceReply(const std::string& reply);

HRESULT ZELSystemServiceInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);
// Adds the class to the script classes (start-up).
void ZELRegisterSystemServiceClass();
