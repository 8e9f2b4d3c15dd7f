// What the painters below the windows need of them: a window's skin (its window record's, else
// its base container's; one with layers preferred), installed at start-up together
// with the skin description reader; and the skin new window records take by class name.
#pragma once

void ZELInstallPaintServices();
