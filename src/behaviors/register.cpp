#include "behaviors/audiosources.h"
#include "behaviors/behavior.h"
#include "behaviors/factory.h"
#include "behaviors/sink.h"
#include "behaviors/zimra.h"
#include "browser/siteservices.h"
#include "windows/windowservices.h"

namespace {

// The kind skin of the behavior a window carries, for the controls that draw from it.
BOOL WindowBehaviorSkin(HWND window, ZELSkinPtr* skin) {
  CZELBehavior* found = ZELGetWindowBehavior(window);
  auto* behavior = dynamic_cast<ZELBehavior*>(found);
  const BOOL has = behavior && IsValidBehavior(behavior) && behavior->skin.IsSet();
  if (has) *skin = behavior->skin;
  if (found) found->Release();
  return has;
}

}  // namespace

void ZELRegisterBehaviors() {
  ZELSetBehaviorFinder(ZELFindBehavior);
  ZELSetBehaviorEventHandler(ZELBehaviorSinkInvoke);
  // A scroll bar's drag holds the page's mouse and the controls draw from their behavior's skin;
  // the other slots stay as start-up set them.
  ZELWindowServices services = ZELGetWindowServices();
  services.behaviorHoldsMouse = ZELBehaviorHoldsMouse;
  services.behaviorSkin = WindowBehaviorSkin;
  ZELSetWindowServices(&services);
  ZELBehaviorAudioInstall();
  ZELZimraRegister();
}
