// Volumes and devices for page script: a volume's identity text and drive type, the USB device
// behind a drive, comparing device interface paths, and twelve queries that list the present
// devices of one interface class as text lines of a fixed form (page script parses them).
//
// Devices come from the host's /sys (block devices, serial ports, raw HID devices, SCSI tapes,
// changers and host adapters) and /dev/disk/{by-id,by-uuid}; a volume's serial number is taken
// from its file system's UUID. The roots of both trees can be moved for tests (ZELCC_SYSFS_ROOT,
// ZELCC_DEVFS_ROOT).
#pragma once

#include <platform/types.h>

#include "browser/dispatchex.h"

// The chained table that answers ZELCCGetVolumeID, ZELGetVolumeType, ZELGetUSBVolumeInfo,
// ZELFormatDrive, ZELCompareDeviceInterface and the twelve ZELQuery*Devices.
HRESULT ZELCCInvokeDevices(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);
