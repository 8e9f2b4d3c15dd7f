#include "media/audio_device/audio_device_utility_win.h"

#include <sys/utsname.h>

#include <cstdio>

#include "media/system/critical_section_wrapper.h"
#include "media/system/trace.h"

namespace dederi {

AudioDeviceUtilityWindows::AudioDeviceUtilityWindows(int32_t id)
    : _critSect(*CriticalSectionWrapper::CreateCriticalSection()), _id(id) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id, "%s created",
             "dederi::AudioDeviceUtilityWindows::AudioDeviceUtilityWindows");
}

AudioDeviceUtilityWindows::~AudioDeviceUtilityWindows() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s destroyed",
             "dederi::AudioDeviceUtilityWindows::~AudioDeviceUtilityWindows");
  {
    CriticalSectionScoped lock(_critSect);
  }
  delete &_critSect;
}

// The host system stands where the Windows product, service pack and build would: its name,
// release and version, and the word size of the processor.
int32_t AudioDeviceUtilityWindows::Init() {
  char info[256] = "Could not get OS info";
  utsname u{};
  if (uname(&u) == 0) {
    const bool is64 = sizeof(void*) == 8;
    std::snprintf(info, sizeof info, "%s %s (build %s), %s", u.sysname, u.release, u.version,
                  is64 ? "64-bit" : "32-bit");
  }
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "  OS info: %s", info);
  return 0;
}

}  // namespace dederi
