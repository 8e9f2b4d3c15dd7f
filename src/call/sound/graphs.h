// Media graphs of the sound functions: the playback graph of MP3 files (DirectShowPlayback) and the
// stream player behind the ZELRadio script class (RadioGraph), whose sample grabber keeps the last
// second of decoded audio in a ring.
#pragma once

#include <platform/dshow.h>
#include <platform/types.h>

#include <atomic>

#include "base/heap.h"
#include "base/ringbuffer.h"

// IBaseFilter of the audio renderer whose friendly name begins with the Wave output device's
// product name (with a reference), or null.
IBaseFilter* AudioRendererForWaveOut(INT32 waveDevice);

struct DirectShowPlayback {
  IGraphBuilder* graph;
  IMediaControl* control;
  IMediaEventEx* events;
  IMediaSeeking* seeking;
  LONGLONG duration;  // milliseconds
  INT32 loaded;
};

// The playback graph of a file. Init zeroes the record. Open builds the graph and renders the file
// through the renderer of the Wave output device: `loaded` (1 when the file was rendered, with
// `duration` read; 0 when the graph, the renderer or the file failed). Run, Pause and StopAndRewind
// do nothing on a graph that is not loaded and answer `loaded` (not whether the graph obeyed).
// Seek: 1 when the position was set (0 without a graph). Release stops the graph and lets its
// interfaces go; the record can be opened again.
void DirectShowPlaybackInit(DirectShowPlayback* playback);
INT32 DirectShowPlaybackOpen(const char* file, DirectShowPlayback* playback, INT32 waveDevice);
INT32 DirectShowPlaybackRun(DirectShowPlayback* playback);
INT32 DirectShowPlaybackPause(DirectShowPlayback* playback);
INT32 DirectShowStopAndRewind(DirectShowPlayback* playback);
BOOL DirectShowPlaybackSeek(DirectShowPlayback* playback, double seconds);
void DirectShowPlaybackRelease(DirectShowPlayback* playback);

// The grabber's callback: copies every decoded buffer into the ring (whose reference the graph
// holds).
class CISampleGrabberCB final : public ISampleGrabberCB {
 public:
  explicit CISampleGrabberCB(ZELCBUFFER* ring) : ring_(ring) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE SampleCB(double time, IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE BufferCB(double time, BYTE* buffer, LONG length) override;
  void SetRing(ZELCBUFFER* ring) { ring_.store(ring); }

 private:
  ~CISampleGrabberCB() = default;
  std::atomic<LONG> references_{1};
  std::atomic<ZELCBUFFER*> ring_;
};

#define RADIO_LOADED 0x1
#define RADIO_PLAYING 0x2
#define RADIO_PAUSED 0x4

struct RadioGraph {
  IGraphBuilder* graph;
  IMediaControl* control;
  IMediaEventEx* events;
  IBasicAudio* audio;
  IVideoWindow* videoWindow;
  IBaseFilter* grabber;
  IBaseFilter* source;
  IMediaSeeking* seeking;
  CISampleGrabberCB* callback;
  WAVEFORMATEX format;
  LONGLONG duration;  // milliseconds
  double position;    // seconds, as last given to Position
  DWORD flags;
  INT32 loaded;
  ZELCBUFFER* ring;  // one second of decoded PCM
};

// The stream player's graph, each answering 1 on success and 0 otherwise.
// RadioGraphCreate: the graph and its control, event, seeking, audio and video-window interfaces.
// RadioGraphLoad: the stream at `location` through the source, the sample grabber (decoded PCM into
//   a new one-second ring) and the Wave output device's renderer; 0 without a graph or when a
//   step fails. Without a renderer for the device nothing is built: it answers `loaded` as it was
//   (re-reading the duration of a loaded graph).
// RadioPlay, RadioPause: 0 on a graph not loaded or a refused command (still changing state
//   counts as done); the flags follow. RadioStop also rewinds to 0 (even when the stop failed).
// RadioSetPosition: keeps `seconds` as the position even when the seek fails.
// RadioGraphRelease: stops the graph, detaches and frees the ring, lets every interface go and
//   clears `loaded` and the flags (safe on a record never created).
BOOL RadioGraphCreate(RadioGraph* radio);
BOOL RadioGraphLoad(INT32 waveDevice, RadioGraph* radio, const char* location);
BOOL RadioPlay(RadioGraph* radio);
BOOL RadioPause(RadioGraph* radio);
BOOL RadioStop(RadioGraph* radio);
BOOL RadioSetPosition(RadioGraph* radio, double seconds);
void RadioGraphRelease(RadioGraph* radio);
// Volume in percent: 0 % is -10000, else 20 x log10(percent / 100) dB (at most +100 dB) x 100.
// Both answer 0 without an audio interface or when the graph refuses; the read-back goes through
// whole decibels, so it may differ slightly from what was set.
BOOL RadioSetVolume(RadioGraph* radio, double percent);
BOOL RadioGetVolume(RadioGraph* radio, double* percent);
// True once the graph has played to its end (or its stream stopped delivering) since the last ask.
BOOL RadioGraphEnded(RadioGraph* radio);

// The record of one ZELRadio object.
struct RadioState {
  SizedBuffer fileName;  // ANSI text last given to Load
  INT32 device = 0;
  RadioGraph* graph = nullptr;
  DWORD callbackCookie = 0;
};

// " loaded ", " playing ", " paused " as they apply, doubled spaces collapsed; empty without a graph.
// `text` holds at least 129 characters. 1.
BOOL RadioStateText(char* text, const RadioState* state);
