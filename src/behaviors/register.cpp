#include "behaviors/audiosources.h"
#include "behaviors/behavior.h"
#include "behaviors/factory.h"
#include "behaviors/sink.h"
#include "behaviors/zimra.h"
#include "browser/siteservices.h"
#include "windows/windowservices.h"

void ZELRegisterBehaviors() {
  ZELSetBehaviorFinder(ZELFindBehavior);
  ZELSetBehaviorEventHandler(ZELBehaviorSinkInvoke);
  // A scroll bar's drag holds the page's mouse; the other slots stay as start-up set them.
  ZELWindowServices services = ZELGetWindowServices();
  services.behaviorHoldsMouse = ZELBehaviorHoldsMouse;
  ZELSetWindowServices(&services);
  ZELBehaviorAudioInstall();
  ZELZimraRegister();
}
