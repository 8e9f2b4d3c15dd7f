// The services that the base's main window, instance and pipe channels ask of the browser host
// (base/hosthooks.h): events delivered to page script and the loader's opening.
#pragma once

// Fills the base's host hooks with the delivery to page script and the loader's opening, the
// loader's container creation with the real one, and installs the bridge's lookup of container
// records; start-up calls it before the main window is made. Keeps hooks that others filled
// (pre-translation, the statistics window, the error report).
void ZELInstallHostServices();
