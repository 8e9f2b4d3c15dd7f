// The registered window messages of the system: one process-wide number per fixed name, the same
// in every instance, registered before the entry point runs. A failed registration leaves 0, which
// no handler matches.
#pragma once

#include <platform/types.h>

// One row per message: the C++ variable that holds the number and the text it is registered under.
// The table is expanded three times through X: here for the declarations, and in messages.cpp for
// the definitions and the registration, so a new row needs no other edit. Windows hands out the
// number by the text, so instances agree only while the text stays the same; the variable can be
// renamed freely. The two need not be equal: CMSG_IPCBASEONCOMMAND is registered as
// "CIPCMsgBaseOnCommand". A row other than the last must end in a backslash, or the table is cut
// short there.
#define ZEL_CMSG_TABLE(X)                                                             \
  X(CMSG_ZELCCNOTIFY_SYSTEMBROADCAST, "CMSG_ZELCCNOTIFY_SYSTEMBROADCAST")             \
  X(CMSG_ZELCCASYNCHLOG, "CMSG_ZELCCASYNCHLOG")                                       \
  X(CMSG_SLEEPWML, "CMSG_SLEEPWML")                                                   \
  X(CMSG_ZELTIMER, "CMSG_ZELTIMER")                                                   \
  X(CMSG_ZELBLINK, "CMSG_ZELBLINK")                                                   \
  X(CMSG_ZELTIMERTHREADMSG, "CMSG_ZELTIMERTHREADMSG")                                 \
  X(CMSG_ZELDESTROYTIMER, "CMSG_ZELDESTROYTIMER")                                     \
  X(CMSG_SHOWPOPUPMENU, "CMSG_SHOWPOPUPMENU")                                         \
  X(CMSG_REFRESHMENU, "CMSG_REFRESHMENU")                                             \
  X(CMSG_WSA_ZELHTTPSERVER_EVENTMESSAGE, "CMSG_WSA_ZELHTTPSERVER_EVENTMESSAGE")       \
  X(CMSG_WSA_SIPTCP_EVENTMESSAGE, "CMSG_WSA_SIPTCP_EVENTMESSAGE")                     \
  X(CMSG_DESTROYWND, "CMSG_DESTROYWND")                                               \
  X(CMSG_CLOSEWINDOW, "CMSG_CLOSEWINDOW")                                             \
  X(CMSG_ADJUSTWINDOWCHILDREN, "CMSG_ADJUSTWINDOWCHILDREN")                           \
  X(CMSG_EXECUTEASYNCHSCRIPT, "CMSG_EXECUTEASYNCHSCRIPT")                             \
  X(CMSG_ZELPSFINALIZE, "CMSG_ZELPSFINALIZE")                                         \
  X(CMSG_ATTACHZELCONTAINER, "CMSG_ATTACHZELCONTAINER")                               \
  X(CMSG_ATTACHEDZELCONTAINER, "CMSG_ATTACHEDZELCONTAINER")                           \
  X(CMSG_FIREBEHAVIOREVENT, "CMSG_FIREBEHAVIOREVENT")                                 \
  X(CMSG_ZELINVOKEINTERFACE, "CMSG_ZELINVOKEINTERFACE")                               \
  X(CMSG_ZELINTERFACETHREAD, "CMSG_ZELINTERFACETHREAD")                               \
  X(CMSG_ZELWBHISTORY, "CMSG_ZELWBHISTORY")                                           \
  X(CMSG_ZELVBCNAVIGATEASYNCH, "CMSG_ZELVBCNAVIGATEASYNCH")                           \
  X(CMSG_VETHPROCESSSOURCES, "CMSG_VETHPROCESSSOURCES")                               \
  X(CMSG_VETHPROCESSTARGETS, "CMSG_VETHPROCESSTARGETS")                               \
  X(CMSG_VEFEEDSOURCES, "CMSG_VEFEEDSOURCES")                                         \
  X(CMSG_VETHFEEDTARGETS, "CMSG_VETHFEEDTARGETS")                                     \
  X(CMSG_VETHSTOP, "CMSG_VETHSTOP")                                                   \
  X(CMSG_REDRAWWINDOW, "CMSG_REDRAWWINDOW")                                           \
  X(CMSG_REDRAWBEHAVIOR, "CMSG_REDRAWBEHAVIOR")                                       \
  X(CMSG_NOTIFICATIONAREADUMMY, "CMSG_NOTIFICATIONAREADUMMY")                         \
  X(CMSG_NOTIFICATIONAREA, "CMSG_NOTIFICATIONAREA")                                   \
  X(CMSG_ZELCCNOTIFY, "CMSG_ZELCCNOTIFY")                                             \
  X(CMSG_ZELCCHOTKEY, "CMSG_ZELCCHOTKEY")                                             \
  X(CMSG_ZELIBCZOOM, "CMSG_ZELIBCZOOM")                                               \
  X(CMSG_ZELIBCPRINT, "CMSG_ZELIBCPRINT")                                             \
  X(CMSG_ZELIBCPRINTPREVIEW, "CMSG_ZELIBCPRINTPREVIEW")                               \
  X(CMSG_ZELIBCSHOWPAGESETUP, "CMSG_ZELIBCSHOWPAGESETUP")                             \
  X(CMSG_WINDOWADJUSTRELATEDSCROLL, "CMSG_WINDOWADJUSTRELATEDSCROLL")                 \
  X(CMSG_WEBBROWSERSCROLLTO, "CMSG_WEBBROWSERSCROLLTO")                               \
  X(CMSG_ZELSCOPEDOBJECT_THCONSTRUCTOR, "CMSG_ZELSCOPEDOBJECT_THCONSTRUCTOR")         \
  X(CMSG_ZELINVOKEEX, "CMSG_ZELINVOKEEX")                                             \
  X(CMSG_ZELCCHELPERMESSAGE, "ZELCC Helper Message")                                  \
  X(CMSG_ZELCCMICACCESSDENIED, "CMSG_ZELCCMICACCESSDENIED")                           \
  X(CMSG_ZELCCLASTSESSIONNOTPROPERLYCLOSED, "CMSG_ZELCCLASTSESSIONNOTPROPERLYCLOSED") \
  X(CMSG_SETACTIVEIESERVER, "CMSG_SETACTIVEIESERVER")                                 \
  X(CMSG_IPCBASEONCOMMAND, "CIPCMsgBaseOnCommand")                                    \
  X(CMSG_APPBAR, "CMSG_APPBAR")                                                       \
  X(CMSG_APPBARSETPOSITION, "CMSG_APPBARSETPOSITION")                               \
  X(CMSG_ZELMODALHOLD, "CMSG_ZELMODALHOLD")

// The semicolon belongs to this macro because the table puts nothing between its rows. The keyword
// extern keeps this a mere declaration: without it, each source file that includes the header
// would define the variables itself and the link would fail on duplicates. The text of the row is
// not used here; only the registration in messages.cpp reads it.
#define ZEL_CMSG_DECLARE(variable, name) extern UINT variable;
// The first row becomes "extern UINT CMSG_ZELCCNOTIFY_SYSTEMBROADCAST;". These are variables
// filled at run time, not constants, so they cannot be case labels of a switch and handlers have
// to compare with if. They start as 0 and get their numbers from an initializer in messages.cpp;
// the initializer of a global in another source file may run earlier and still read 0. The table
// macro itself stays defined after this, since messages.cpp expands it again.
ZEL_CMSG_TABLE(ZEL_CMSG_DECLARE)
#undef ZEL_CMSG_DECLARE

// Registers every name of the table in order (done once before the entry point; calling it again
// changes nothing). Returns how many registrations failed.
int RegisterZELMessages();
