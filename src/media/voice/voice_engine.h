// The voice engine: one media engine instance that carries calls' audio between the audio
// devices and the network. Callers create it, fetch the sub-interfaces they need with each
// interface's GetInterface (VoEBase, VoEHardware, VoEVolumeControl, ...) and release them; the
// engine deletes itself when its last reference goes.
#pragma once

namespace dederi {

class TraceCallback;

class VoiceEngine {
 public:
  // A new engine with one reference, or null when memory runs out.
  static VoiceEngine* Create();
  // Drops the reference Create gave and nulls the caller's pointer. false for a null pointer;
  // true otherwise, also when interfaces still hold the engine (it then lives on until their
  // last Release, and a warning is traced).
  static bool Delete(VoiceEngine*& voiceEngine);
  // The media trace's level filter (TraceLevel bits) for every engine; the result of storing it.
  static int SetTraceFilter(unsigned int filter);
  // The receiver of every finished trace line (null removes it); 0, or -1 without a trace object.
  static int SetTraceCallback(TraceCallback* callback);

 protected:
  VoiceEngine() = default;
  virtual ~VoiceEngine() = default;
};

}  // namespace dederi
