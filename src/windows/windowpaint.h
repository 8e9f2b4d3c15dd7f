// What the painters below the windows need of them: a window's skin (its window record's, else
// its base container's), installed at start-up together with the skin description reader.
#pragma once

void ZELInstallPaintServices();
