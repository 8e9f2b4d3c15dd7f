// Umbrella header of the platform layer: every area the layer provides.
#pragma once

#include <platform/types.h>
