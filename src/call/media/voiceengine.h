// The program's handle on the voice engine (the VOICEENGINE record of sip/media.h): creation with
// its sub-interfaces and audio layer, termination, device and volume operations, and the trace
// sink through which the engine's trace lines reach the program's log. One process-wide wrapper
// lives from start-up to the end of the process (whose exit stops the calls' media and terminates
// its engine before static objects go); a container may open one of its own.
#pragma once

#include <platform/types.h>

#include "sip/media.h"

// A new wrapper (not initialised); free it with ZELVoiceEngineFree. The process-wide one is
// never freed.
VOICEENGINE* ZELVoiceEngineNew();
// Terminates and frees a wrapper unless it is the process-wide one.
void ZELVoiceEngineFree(VOICEENGINE* engine);
// The process-wide wrapper: created and initialised on the first call (start-up makes that call),
// and installed as the SIP code's and the containers' default wrapper. At exit the calls' media
// threads end and the wrapper's engine is terminated (the wrapper itself stays).
VOICEENGINE* ZELGetProcessVoiceEngine();

// The capture processing of a call with or without a conference: noise suppression and echo
// cancellation in their conference modes or in moderate suppression and acoustic echo cancellation,
// and adaptive analog gain control when the microphone's gain control is switched on. 1 (0 for an
// engine without its processing interface).
BOOL SetConferenceAudioProcessing(VOICEENGINE* engine, BOOL conference);

// Tells the hidden main window that the microphone could not be used (CMSG_ZELCCMICACCESSDENIED
// with the error); nothing without that window.
void ZELPostMicrophoneAccessDenied(int error);

// The audio layer a text of "audio.layer" selects: 1 wave, 2 core, 0 the engine's default.
int ZELAudioLayerFromText(const char* text);
// The device value and digital gain a speaker request asks for (SetSpeakerVolume's curve).
void ZELSpeakerVolumeCurve(int request, unsigned int* deviceValue, float* gain);

// Media threads between their start and their stop, process-wide (the trace sink reads it).
LONG ZELActiveMediaCount();
void ZELAddActiveMedia(LONG delta);
