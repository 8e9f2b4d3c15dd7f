// What the painters below the windows need of them: a window's skin (its window record's, else
// its base container's; a skin without layers counts as none), installed at start-up together
// with the skin description reader; and the skin new window records take by class name.
#pragma once

void ZELInstallPaintServices();
