// The call report interface of the voice engine: round-trip, dead-or-alive and echo summaries,
// their reset, and a text report of them all. Got with VoECallReport::GetInterface(engine) and
// given back with Release. Methods return 0, or -1 with the engine's last error set.
#pragma once

namespace dederi {

class VoiceEngine;

// Minimum, maximum and average in dB; -100 when they could not be read.
struct EchoStatistics {
  struct Stat {
    int min;
    int max;
    int average;
  };
  Stat erl;
  Stat erle;
  Stat rerl;
  Stat a_nlp;
};

// Round-trip times in ms; -1 when they cannot be measured.
struct StatVal {
  int min;
  int max;
  int average;
};

class VoECallReport {
 public:
  // Null for a null engine; else the interface, with one more reference to the engine.
  static VoECallReport* GetInterface(VoiceEngine* voiceEngine);

  virtual int Release() = 0;
  // Channel -1: every channel. Also restarts the echo metrics.
  virtual int ResetCallReportStatistics(int channel) = 0;
  virtual int GetEchoMetricSummary(EchoStatistics& stats) = 0;
  virtual int GetRoundTripTimeSummary(int channel, StatVal& delaysMs) = 0;
  // -1 while the channel's dead-or-alive detection is off.
  virtual int GetDeadOrAliveSummary(int channel, int& numOfDeadDetections, int& numOfAliveDetections) = 0;
  virtual int WriteReportToFile(const char* fileNameUTF8) = 0;

 protected:
  virtual ~VoECallReport() = default;
};

}  // namespace dederi
