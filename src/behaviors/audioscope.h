// The audio scope: a spectrum of bars with falling peaks, or an oscilloscope trace, of the newest
// samples of a sound source (a ZELSIP call, a sound player, a wave recorder or a ZELRadio object)
// given as the element's "ASSourceData". The analyser (AudioScope) keeps the buffers and tables;
// the painter record keeps how it looks. Every access to the analyser's buffers and to a source's
// buffers happens under the analyser's lock and then the source's own lock, in that order.
#pragma once

#include <platform/gdi.h>
#include <platform/types.h>

#include "behaviors/behavior.h"
#include "call/sound/scope.h"

// Makes the analyser of a painter that has none (its defaults set). The analyser, or null.
AudioScope* ZELAudioScopeEnsure(ZELAudioScopeRecord* painter);
// The smallest power of two not below v (0 stays 0).
DWORD AudioScopeRoundUp(DWORD v);
// While the behavior's refresh is pending: the pictures, numbers, flags, colours and the source
// for the drawing rectangle (attribute first, computed style second), the source's buffer sized to
// the sample width, and the refresh done. 1 (0 without an analyser).
BOOL ReadAudioScopeAttributes(ZELAudioScopeRecord* painter, IHTMLElement* element, const RECT* rect);
// Loads the non-empty pictures under the analyser's lock; the power and peak pictures are selected
// into DCs of their own, and the power picture's size becomes the bar size.
void AudioScopeSetBitmaps(const char* powerPath, ZELAudioScopeRecord* painter, const char* backPath,
                          const char* peakPath);
// The newest sample-width bytes of the source into the analyser's sample block (cleared first: a
// source that is gone reads as silence). The bytes copied, 0 when none.
DWORD AudioScopeFetchSamples(AudioScope* scope);
// Draws the back picture and, while the scope runs, the spectrum or the trace into rect. 0.
LONG AudioScopePaint(ZELAudioScopeRecord* painter, HDC dc, const RECT* rect);
// The paint of the behavior: attributes read again (and the buffers made for them) when pending,
// then AudioScopePaint.
LONG AudioScopeDraw(ZELBehavior* behavior, IHTMLElement* element, HDC dc, const RECT* rect);
