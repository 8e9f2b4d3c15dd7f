// The data classes page script constructs: ZELList, ZELBinaryList, ZELBinary, ZELRegKey,
// ZELDictionary and ZELImageList.
#pragma once

// Adds the classes to the script class registry (once per process, before pages attach).
void ZELRegisterDataClasses();
