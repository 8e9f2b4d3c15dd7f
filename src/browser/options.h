// The option lists with which page script and element attributes describe new containers and
// behaviors (such as "zel, exclusive, usesplash"): keywords found case-insensitively as whole list
// words, only the first occurrence of each looked at.
#pragma once

#include <platform/types.h>

// Window-open options: WB flags.
DWORD ZELParseWindowOpenOptions(const char* options);
// Friend options: the container's friend flags.
DWORD ZELParseWindowFriendOptions(const char* options);
// Behavior event options: the mask of events a behavior forwards; 0x1 always, 0xFFFFFFFF for "any".
DWORD ZELParseBehaviorEventMask(const char* options);
