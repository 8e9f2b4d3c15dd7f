// The skin description reader: turns the key tree of a skin class ("layer1.type: mesh", ...) into
// the fields of its skin record; and the value references ("@key", "@#skin.key", "@#parent.key",
// "@system.font.face") the class files resolve before it.
#pragma once

#include <platform/types.h>

#include <string>

#include "package/classfiles.h"
#include "paint/skin.h"

// Reads the whole description of the skin (its source's dictionary). 1.
BOOL SKINReadDescription(ZELBASESKIN* skin);
BOOL SKINReadImage(ZELBASESKIN* skin, const std::string& key, SkinImage* image);
BOOL SKINReadEffect(ZELBASESKIN* skin, const std::string& key, SkinEffect* effect);
BOOL SKINReadMesh(ZELBASESKIN* skin, const std::string& key, SkinMesh* mesh);
BOOL SKINReadFont(ZELBASESKIN* skin, const std::string& key, SkinFont* font);
void SKINReadArea(ZELBASESKIN* skin, SkinArea* area, const std::string& key);
void SKINReadLabel(const std::string& key, ZELBASESKIN* skin, SkinLabel* label);
void SKINReadRectangles(ZELBASESKIN* skin, const std::string& key, SkinLayer* layer);
void SKINReadStateSet(ZELBASESKIN* skin, const char* name, SkinState* state);
void SKINReadLayers(ZELBASESKIN* skin);

// Replaces a value beginning with "@" by what it refers to (at most 16,383 characters). 0 on
// success; 1 a skin that may not be read from here, 2 a missing or empty value (or a reference
// that keeps referring after 32 steps), 3 a missing skin.
int SKINResolveValueReference(const char* value, const char* filePath, ZELSkinClass* cls, std::string* resolved);
// Whether a skin may read another's values: the target is public, has the same owner, or was
// declared by the referring file.
BOOL SKINIsAccessible(const char* referringPath, const ZELSkinClass* referring, const ZELSkinClass* target);

// The skin made for a class by key (file path and name, or the bare name of a public class).
ZELSkinPtr SKINFindSkin(const std::string& key);
// Installs the reader as the class files' skin engine.
void SKINInstallSkinEngine();
