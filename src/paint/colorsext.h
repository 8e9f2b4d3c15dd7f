// Colour forms between script values, wide colour texts and the GDI layout, and saving a GDI+
// image in the format its file extension names.
#pragma once

#include <platform/gdiplus.h>
#include <platform/gdiplus_classes.h>
#include <platform/oleauto.h>
#include <platform/types.h>

// A script colour (text or number) as 0xAARRGGBB.
DWORD VariantToARGB(VARIANT value);
// A wide colour text as 0xAABBGGRR (the GDI layout with the alpha kept on top).
DWORD ColorTextToColorRef(const WCHAR* text);
// Saves the image with the encoder of the path's last extension ("bmp", "jpg", "gif", "tif",
// "png", any case). 0 for another extension or a failed save (its status stays on the image).
BOOL SaveImageByExtension(const char* path, Gdiplus::Image* image);
// The index of the encoder of the MIME type with its class id, or -1.
int GetEncoderClsid(const WCHAR* mimeType, CLSID* clsid);
