/*
 * Gathers call quality figures from two sources, the per-channel statistics and the shared echo
 * canceller, and returns them one by one or prints them together into a text file. Per-channel
 * requests run a small lambda on a VoiceChannel that helper templates look up by id. Echo figures
 * come from the audio processing module and belong to the whole engine, so they take no channel.
 * The report writer uses the same sources, but replaces a value it cannot read with a placeholder
 * and carries on. One file object is shared by successive reports.
 */
#include "media/voice/voe_call_report_impl.h"

#include <vector>

#include "media/system/trace.h"
#include "media/voice/audio_processing.h"
#include "media/voice/utility.h"
#include "media/voice/voe_channel_call.h"
#include "media/voice/voice_engine_impl.h"

namespace dederi {

using voe::CallChannel;
using voe::EngineInitialized;
using voe::VoiceChannel;
using voe::WithVoiceChannel;

// The returned pointer is the engine object itself, seen through its call report base. AddRef runs
// before it is handed out, so each non-null result must be matched by one Release.
VoECallReport* VoECallReport::GetInterface(VoiceEngine* voiceEngine) {
  if (voiceEngine == nullptr) return nullptr;
  VoiceEngineImpl* s = static_cast<VoiceEngineImpl*>(voiceEngine);
  s->AddRef();
  return s;
}

// The constructor body already needs shared_, because TraceId reads the instance id through it;
// the initializer list sets it first.
VoECallReportImpl::VoECallReportImpl(voe::SharedData* shared) : shared_(shared), file_(FileWrapper::Create()) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoECallReportImpl() - ctor");
}

// TraceId dereferences shared_ here too, so the shared data must outlive this object.
VoECallReportImpl::~VoECallReportImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "~VoECallReportImpl() - dtor");
}

// The -1 stands in the channel position, as these traces concern the engine instance and not one
// channel.
int32_t VoECallReportImpl::TraceId() const {
  return VoEId(static_cast<int32_t>(shared_->instance_id()), -1);
}

int VoECallReportImpl::ResetCallReportStatistics(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "ResetCallReportStatistics(channel=%d)", channel);
  if (!EngineInitialized(shared_)) return -1;
  AudioProcessing::EchoCancellation* ec = shared_->audio_processing()->echo_cancellation();
  // Read before the switch below so that the caller's setting can be put back; without it, a reset
  // would leave metrics running on an engine that had them off.
  const bool metricsOn = ec->are_metrics_enabled();
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "  current AudioProcessingModule echo metric state %d)", metricsOn);
  // A failure here returns before any channel counter is touched, so the reset does not end half
  // done.
  if (ec->enable_metrics(true) != 0) {
    shared_->SetLastError(kVeApmError, kTraceError,
                          "ResetCallReportStatistics() unable to set the AudioProcessingModule echo metrics state");
    return -1;
  }
  ec->enable_metrics(metricsOn);
  // Shared by the single-channel and all-channel paths, so both clear the same counters. The 0
  // becomes the result of the single-channel call.
  auto reset = [](VoiceChannel& c) {
    c.ResetDeadOrAliveCounters();
    c.ResetRTCPStatistics();
    return 0;
  };
  if (channel != -1) {
    return WithVoiceChannel(shared_, channel, "ResetCallReportStatistics() failed to locate channel", reset);
  }
  voe::ChannelScope scope(shared_->channel_manager());
  int it = 0;
  for (voe::Channel* c = scope.GetFirstChannel(it); c != nullptr; c = scope.GetNextChannel(it)) {
    // Channels that are not voice channels fail the cast and are skipped. With no channels at all,
    // the call still succeeds.
    if (VoiceChannel* vc = dynamic_cast<VoiceChannel*>(c)) reset(*vc);
  }
  return 0;
}

int VoECallReportImpl::GetEchoMetricSummary(EchoStatistics& stats) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetEchoMetricSummary()");
  if (!EngineInitialized(shared_)) return -1;
  return EchoMetricSummary(stats);
}

// Split from GetEchoMetricSummary so that WriteReportToFile can use it after its own
// initialization check. It returns 0 even when nothing could be read, so callers must look for
// -100 in the values to tell.
int VoECallReportImpl::EchoMetricSummary(EchoStatistics& stats) {
  AudioProcessing::EchoCancellation* ec = shared_->audio_processing()->echo_cancellation();
  AudioProcessing::EchoCancellation::Metrics metrics;
  bool ok = false;
  if (!ec->are_metrics_enabled()) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "  AudioProcessingModule echo metrics is not enabled");
  } else if (ec->GetMetrics(&metrics) != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "  AudioProcessingModule GetMetrics() => error");
  } else {
    ok = true;
  }
  if (!ok) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "  unable to retrieve echo metrics from the AudioProcessingModule");
    // The braced triple is assigned to a_nlp first and then copied leftwards, so all twelve
    // numbers become -100.
    stats.erl = stats.erle = stats.rerl = stats.a_nlp = {-100, -100, -100};
    return 0;
  }
  // Each row binds references, so writing through g.to in the loop fills the caller's stats
  // directly. The array itself is const, but the referenced Stat is not.
  const struct {
    EchoStatistics::Stat& to;
    const AudioProcessing::EchoCancellation::Statistic& from;
    const char* name;
  } groups[] = {{stats.erl, metrics.echo_return_loss, "erl"},
                {stats.erle, metrics.echo_return_loss_enhancement, "erle"},
                {stats.rerl, metrics.residual_echo_return_loss, "rerl"},
                {stats.a_nlp, metrics.a_nlp, "a_nlp"}};
  for (const auto& g : groups) {
    g.to = {g.from.minimum, g.from.maximum, g.from.average};
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "  %s: min=%d, max=%d, avg=%d", g.name, g.to.min, g.to.max,
               g.to.average);
  }
  return 0;
}

int VoECallReportImpl::GetRoundTripTimeSummary(int channel, StatVal& delaysMs) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRoundTripTimeSummary()");
  return CallChannel(shared_, channel, "GetRoundTripTimeSummary() failed to locate channel", [&](VoiceChannel& c) {
    return c.GetRoundTripTimeSummary(delaysMs.min, delaysMs.max, delaysMs.average);
  });
}

int VoECallReportImpl::GetDeadOrAliveSummary(int channel, int& numOfDeadDetections, int& numOfAliveDetections) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetDeadOrAliveSummary(channel=%d)", channel);
  // The null message means that no text of its own is supplied for a failed lookup, unlike the
  // round-trip call above.
  return CallChannel(shared_, channel, nullptr, [&](VoiceChannel& c) {
    return c.GetDeadOrAliveCounters(numOfDeadDetections, numOfAliveDetections);
  });
}

int VoECallReportImpl::WriteReportToFile(const char* fileNameUTF8) {
  // The trace comes before the null check, so a null name is replaced by an empty string; passing
  // null to %s would be undefined.
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "WriteReportToFile(fileNameUTF8=%s)",
             fileNameUTF8 != nullptr ? fileNameUTF8 : "");
  if (!EngineInitialized(shared_)) return -1;
  if (fileNameUTF8 == nullptr) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "WriteReportToFile() invalid filename");
    return -1;
  }
  // The file object is kept between calls, so one still open is closed before it is reused.
  if (file_->Open()) file_->CloseFile();
  if (file_->OpenFile(fileNameUTF8, false, false, true) != 0) {
    shared_->SetLastError(kVeFileStartFailed, kTraceError, "WriteReportToFile() unable to open the file");
    return -1;
  }
  FileWrapper& f = *file_;
  f.WriteText("DedEri VoiceEngine Call Report\n");
  f.WriteText("==============================\n");
  f.WriteText("\nNetwork Packet Round Trip Time (RTT)\n");
  f.WriteText("------------------------------------\n\n");
  voe::ChannelManager& manager = shared_->channel_manager();
  int32_t count = manager.NumOfChannels();
  // With no channels, the report ends after the round-trip heading: the echo section and the end
  // mark are also inside this block.
  if (count > 0) {
    // Sized for the maximum number of channels, then cut to count so that the loops below do not
    // visit unused entries.
    std::vector<int32_t> ids(static_cast<size_t>(manager.MaxNumOfChannels()));
    manager.GetChannelIds(ids.data(), count);
    ids.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < ids.size(); ++i) {
      // Preset to -1, so a channel deleted since the ids were collected prints "  min:   -1 [ms]"
      // and the report continues.
      StatVal rtt{-1, -1, -1};
      WithVoiceChannel(shared_, ids[i], nullptr,
                       [&](VoiceChannel& c) { return c.GetRoundTripTimeSummary(rtt.min, rtt.max, rtt.average); });
      f.WriteText("channel %d:\n", static_cast<int>(i));
      f.WriteText("  min:%5d [ms]\n", rtt.min);
      f.WriteText("  max:%5d [ms]\n", rtt.max);
      f.WriteText("  avg:%5d [ms]\n", rtt.average);
    }
    f.WriteText("\nDead-or-Alive Connection Detections\n");
    f.WriteText("------------------------------------\n\n");
    for (size_t i = 0; i < ids.size(); ++i) {
      voe::ChannelScope scope(manager, ids[i]);
      VoiceChannel* c = dynamic_cast<VoiceChannel*>(scope.ChannelPtr());
      // A channel that has gone, or is not a voice channel, gets no entry here, though it did get
      // one in the round-trip section.
      if (c == nullptr) continue;
      int dead = 0, alive = 0;
      // A failed read, as when detection is off for the channel, is printed as zero dead and zero
      // alive.
      if (c->GetDeadOrAliveCounters(dead, alive) != 0) dead = alive = 0;
      f.WriteText("channel %d:\n", static_cast<int>(i));
      f.WriteText("  #dead :%6d\n", dead);
      f.WriteText("  #alive:%6d\n", alive);
    }
    EchoStatistics echo{};
    // The result can be ignored because echo is filled on either path; with metrics off, each line
    // shows -100.
    EchoMetricSummary(echo);
    f.WriteText("\nEcho Metrics\n");
    f.WriteText("------------\n\n");
    const struct {
      const char* heading;
      const EchoStatistics::Stat& stat;
    } groups[] = {{"erl:\n", echo.erl}, {"\nerle:\n", echo.erle}, {"rerl:\n", echo.rerl}, {"a_nlp:\n", echo.a_nlp}};
    for (const auto& g : groups) {
      f.WriteText("%s", g.heading);
      f.WriteText("  min:%5d [dB]\n", g.stat.min);
      f.WriteText("  max:%5d [dB]\n", g.stat.max);
      f.WriteText("  avg:%5d [dB]\n", g.stat.average);
    }
    f.WriteText("\n<END>");
  }
  f.Flush();
  f.CloseFile();
  return 0;
}

}  // namespace dederi
