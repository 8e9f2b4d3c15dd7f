// The recording functions of the global functions object (window.external): the call-recording
// server and upload client, the recording-file filter on one path, and the listing of recording
// files. One table in the object's chain: its create call adds the names, a call of another id
// answers DISP_E_MEMBERNOTFOUND so that the next table gets it.
#pragma once

#include <platform/types.h>

#include "browser/dispatchex.h"

inline constexpr DISPID kDispIdStartSIPRecordServer = 60308;
inline constexpr DISPID kDispIdStartSIPRecordClient = 60309;
inline constexpr DISPID kDispIdStopSIPRecordClient = 60310;
inline constexpr DISPID kDispIdEvaluateSIPRecordFilter = 60311;
inline constexpr DISPID kDispIdEnumSIPRecordFiles = 31301;

// Answers, for a method call from a page with a container:
//   ZELStartSIPRecordServer(port): 1 when the process's server runs afterwards, else 0;
//   ZELStartSIPRecordClient(folder, server): starts the upload client; 1 when the process's server
//     runs, else 0 (the answer reports the server, as the start of the server does);
//   ZELStopSIPRecordClient(): 1 when a client was running;
//   ZELEvaluateSIPRecordFilter(path, pattern, reference, period): the filter's answer for the
//     path's file name, 0 for a path without one;
//   ZELEnumSIPRecordFiles(folder, pattern, reference, period, flags): [0, "\"URL\", size" ...] or
//     [2] when the folder cannot be listed; flag 1 searches sub-folders.
// The four 603xx functions used as properties answer DISP_E_TYPEMISMATCH; a wrong argument count
// DISP_E_BADPARAMCOUNT; `new` DISP_E_UNKNOWNINTERFACE.
HRESULT ZELCCInvokeRecording(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);
// Start-up: joins the table to the global functions objects.
void ZELRecordingRegisterScriptFunctions();
