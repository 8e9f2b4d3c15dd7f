// stub
#include "display_internal.h"
namespace platform::wm {
std::unique_ptr<DisplayBackend> StartSdlDisplay() { return nullptr; }
}
