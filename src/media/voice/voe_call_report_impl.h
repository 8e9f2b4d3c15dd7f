// The call report interface over the channels and the engine's echo canceller (see
// voe_call_report.h).
#pragma once

#include <cstdint>
#include <memory>

#include "media/system/file_wrapper.h"
#include "media/voice/voe_call_report.h"

namespace dederi {

namespace voe {
class SharedData;
}

class VoECallReportImpl : public VoECallReport {
 public:
  int ResetCallReportStatistics(int channel) override;
  int GetEchoMetricSummary(EchoStatistics& stats) override;
  int GetRoundTripTimeSummary(int channel, StatVal& delaysMs) override;
  int GetDeadOrAliveSummary(int channel, int& numOfDeadDetections, int& numOfAliveDetections) override;
  int WriteReportToFile(const char* fileNameUTF8) override;

 protected:
  explicit VoECallReportImpl(voe::SharedData* shared);
  ~VoECallReportImpl() override;

 private:
  int32_t TraceId() const;
  // The echo summary after the state check: -100 everywhere when the metrics cannot be read.
  int EchoMetricSummary(EchoStatistics& stats);
  voe::SharedData* shared_;
  std::unique_ptr<FileWrapper> file_;
};

}  // namespace dederi
