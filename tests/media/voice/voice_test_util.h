// Pieces of the voice engine tests: a channel of the tests' own (the engine core reaches channels
// only through voe::Channel), an audio device module whose every answer the test chooses, an
// observer that keeps what it is told, and an engine with the test channels installed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "media/audio_device/audio_device.h"
#include "media/coding/audio_frame.h"
#include "media/system/codec_inst.h"
#include "media/system/trace_capture.h"
#include "media/voice/channel.h"
#include "media/voice/conference_mixer.h"
#include "media/voice/output_mixer.h"
#include "media/voice/voe_base.h"
#include "media/voice/voice_engine_impl.h"

namespace voice_test {

using dederi::AudioFrame;

// A channel that keeps the frames the transmit mixer gives it and plays `playout` (mono, at
// `rate`) as a conference participant while it plays.
class TestChannel : public dederi::voe::Channel, public dederi::ConferenceParticipant {
 public:
  // Made by the engine's registry through Create; the test finds it with Get.
  static int32_t Create(dederi::voe::Channel*& channel, int32_t channelId, uint32_t) {
    // Also guards the failure flag. The new channel is owned by the caller from here on; the map
    // keeps only a borrowed pointer, which the destructor takes out.
    std::lock_guard<std::mutex> guard(Lock());
    if (FailNextCreate()) {
      // The failure is spent by one use, so the next creation succeeds without the test having to
      // clear it.
      FailNextCreate() = false;
      channel = nullptr;
      return -1;
    }
    TestChannel* c = new TestChannel(channelId);
    Live()[channelId] = c;
    channel = c;
    return 0;
  }
  // Null for an id that was not made by Create or whose channel is already destroyed. The lock
  // covers only the lookup, so the caller must make sure the channel lives as long as the pointer
  // is used.
  static TestChannel* Get(int id) {
    std::lock_guard<std::mutex> guard(Lock());
    auto it = Live().find(id);
    return it == Live().end() ? nullptr : it->second;
  }
  // Returned by reference so that a test can write FailNextCreate() = true. The flag is one for
  // the whole process and carries over into later tests until a creation uses it up.
  static bool& FailNextCreate() {
    static bool fail = false;
    return fail;
  }
  // Unlike FailNextCreate it does not reset itself: every TestChannel fails Init until the test
  // sets it back to false.
  static bool& FailInit() {
    static bool fail = false;
    return fail;
  }

  // Does not enter the channel in the map; a channel built directly cannot be found with Get.
  explicit TestChannel(int id) : id_(id) {}
  ~TestChannel() override {
    // The output mixer was given a reference to this object as a participant, so a playing channel
    // must leave the conference before it is gone, or the mixer would go on asking a dead object
    // for audio. This happens before the map lock is taken, so the mixer is not called with the
    // lock held.
    if (playing && output_mixer_ != nullptr) output_mixer_->SetMixabilityStatus(*this, false);
    std::lock_guard<std::mutex> guard(Lock());
    Live().erase(id_);
  }

  // Keeps only the output mixer and the observer. It has to run before StartPlayout, which uses
  // the mixer pointer without checking it.
  int32_t SetEngineInformation(dederi::voe::Statistics&, dederi::voe::OutputMixer& outputMixer,
                               dederi::voe::TransmitMixer&, dederi::ProcessThread&, dederi::AudioDeviceModule&,
                               dederi::VoiceEngineObserver* observer, dederi::CriticalSectionWrapper*) override {
    output_mixer_ = &outputMixer;
    observer_ = observer;
    return 0;
  }
  int32_t Init() override { return FailInit() ? -1 : 0; }
  int32_t RegisterVoiceEngineObserver(dederi::VoiceEngineObserver& observer) override {
    observer_ = &observer;
    return 0;
  }
  int32_t DeRegisterVoiceEngineObserver() override {
    observer_ = nullptr;
    return 0;
  }
  // Only remembers the ports; no socket is opened, so tests may use any numbers.
  int32_t SetLocalReceiver(uint16_t rtpPort, uint16_t rtcpPort, const char*, const char*) override {
    local_port = rtpPort;
    local_rtcp_port = rtcpPort;
    return 0;
  }
  // Gives back the stored ports and a fixed loopback address, whatever address was set. The
  // address buffer may be null.
  int32_t GetLocalReceiver(int& port, int& rtcp, char ipAddr[64]) override {
    port = local_port;
    rtcp = local_rtcp_port;
    if (ipAddr != nullptr) std::strcpy(ipAddr, "127.0.0.1");
    return 0;
  }
  // Like the local receiver, this stores the numbers for GetSendDestination and ignores the
  // address.
  int32_t SetSendDestination(uint16_t rtpPort, const char*, int sourcePort, uint16_t rtcpPort) override {
    dest_port = rtpPort;
    dest_rtcp_port = rtcpPort;
    source_port = sourcePort;
    destination_set = true;
    return 0;
  }
  int32_t GetSendDestination(int& port, char ipAddr[64], int& sourcePort, int& rtcp) override {
    port = dest_port;
    sourcePort = source_port;
    rtcp = dest_rtcp_port;
    if (ipAddr != nullptr) std::strcpy(ipAddr, "127.0.0.1");
    return 0;
  }
  bool ExternalTransport() override { return false; }
  // True from the start, because destination_set begins as true; a test that wants a channel
  // without a destination has to clear it first.
  bool SendSocketsInitialized() const override { return destination_set; }
  int32_t StartReceiving() override { return 0; }
  int32_t StopReceiving() override { return 0; }
  int32_t StartPlayout() override {
    // A second start does nothing, so the channel joins the conference once. Otherwise the result
    // is the output mixer's own.
    if (playing) return 0;
    playing = true;
    return output_mixer_->SetMixabilityStatus(*this, true);
  }
  int32_t StopPlayout() override {
    // Leaves the conference only if it had joined, the counterpart of the check in StartPlayout.
    if (!playing) return 0;
    playing = false;
    return output_mixer_->SetMixabilityStatus(*this, false);
  }
  bool Playing() const override { return playing; }
  int32_t StartSend() override {
    sending = true;
    return 0;
  }
  int32_t StopSend() override {
    sending = false;
    return 0;
  }
  bool Sending() override { return sending; }
  int32_t SetOnHoldStatus(bool enable, dederi::OnHoldModes mode) override {
    // Only the sending side of a hold is modelled: a play-only hold is accepted and changes
    // nothing, while the other modes set or clear input_hold.
    if (mode != dederi::kHoldPlayOnly) input_hold = enable;
    return 0;
  }
  int32_t GetOnHoldStatus(bool& enabled, dederi::OnHoldModes& mode) override {
    enabled = input_hold;
    // The mode that was set is not kept, so the answer is the one side that is modelled.
    mode = dederi::kHoldSendOnly;
    return 0;
  }
  bool InputIsOnHold() const override { return input_hold; }
  int32_t SetNetEQPlayoutMode(dederi::NetEqModes mode) override {
    neteq_mode = mode;
    return 0;
  }
  int32_t GetNetEQPlayoutMode(dederi::NetEqModes& mode) override {
    mode = neteq_mode;
    return 0;
  }
  // The mode is dropped, and the getter below answers kBgnOn whatever was set.
  int32_t SetNetEQBGNMode(dederi::NetEqBgnModes) override { return 0; }
  int32_t GetNetEQBGNMode(dederi::NetEqBgnModes& mode) override {
    mode = dederi::kBgnOn;
    return 0;
  }
  int32_t GetSendCodec(dederi::CodecInst& codec) override {
    // This is how send_rate and send_channels reach the transmit mixer, which picks its mixing
    // frequency and stereo handling from them. The packet size is 20 ms: 160 samples at 8000 Hz.
    codec = {0, "test", send_rate, send_rate / 50, send_channels, 64000};
    return 0;
  }
  int32_t Demultiplex(const AudioFrame& frame) override {
    std::lock_guard<std::mutex> guard(frames_lock_);
    // Each kept frame is a full copy, so a long run can turn keep_frames off; the counter and the
    // last rate and channel count are updated either way.
    if (keep_frames) frames.push_back(frame);
    last_rate = frame.sample_rate_hz_;
    last_channels = frame.num_channels_;
    ++demuxed;
    return 0;
  }
  int32_t PrepareEncodeAndSend(int mixingFrequency) override {
    // Keeps the rate so that a test can compare it with the rate of the frame given to
    // Demultiplex.
    last_mixing_frequency = mixingFrequency;
    return 0;
  }
  int32_t EncodeAndSend() override {
    ++encoded;
    return 0;
  }
  int32_t UpdateTimeStamp() override {
    // Counted apart from demuxed and encoded, so a test can see that a block passed a channel by
    // while its time still moved on.
    ++timestamp_updates;
    return 0;
  }
  int32_t SetMute(bool enable) override {
    // Stored only. Frames kept by Demultiplex are not silenced by it, so silence found in them
    // comes from the mixer.
    mute = enable;
    return 0;
  }
  bool Mute() const override { return mute; }
  int32_t GetSpeechOutputLevel(uint32_t& level) const override {
    // A fixed level, different from the full-range one below, so that a test can tell which of the
    // two was asked.
    level = 3;
    return 0;
  }
  int32_t GetSpeechOutputLevelFullRange(uint32_t& level) const override {
    level = 3000;
    return 0;
  }
  int32_t SetChannelOutputVolumeScaling(float scaling) override {
    // Remembered for the getter but not applied in GetAudioFrame; the same holds for the pan
    // below.
    output_scaling = scaling;
    return 0;
  }
  int32_t GetChannelOutputVolumeScaling(float& scaling) const override {
    scaling = output_scaling;
    return 0;
  }
  int32_t SetOutputVolumePan(float left, float right) override {
    pan_left = left;
    pan_right = right;
    return 0;
  }
  int32_t GetOutputVolumePan(float& left, float& right) const override {
    left = pan_left;
    right = pan_right;
    return 0;
  }

  // Conference participant: 10 ms of `playout` at `rate`, silence after its end.
  int32_t GetAudioFrame(int32_t, AudioFrame& frame) override {
    std::lock_guard<std::mutex> guard(frames_lock_);
    // Ten milliseconds at the channel's own rate. The frame is set up without data, and the loop
    // stops at the end of playout, so what follows stays silent. With 200 samples at 8000 Hz the
    // third frame has 40 samples of audio and 40 of silence.
    const int n = playout_rate / 100;
    frame.UpdateFrame(id_, 0, nullptr, n, playout_rate, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
    for (int i = 0; i < n && next_ + static_cast<size_t>(i) < playout.size(); ++i) frame.data_[i] = playout[next_ + i];
    // Moves on by a whole frame even past the end, so the channel stays silent until SetPlayout
    // rewinds it.
    next_ += static_cast<size_t>(n);
    return 0;
  }
  int32_t NeededFrequency(int32_t) override { return playout_rate; }

  // Returns a copy taken under the lock, so a test can read it while further frames arrive.
  std::vector<AudioFrame> Frames() {
    std::lock_guard<std::mutex> guard(frames_lock_);
    return frames;
  }
  // Samples, rate and position change under the lock GetAudioFrame takes, so a frame is not built
  // from new samples at the old rate.
  void SetPlayout(std::vector<int16_t> samples, int rate) {
    std::lock_guard<std::mutex> guard(frames_lock_);
    playout = std::move(samples);
    playout_rate = rate;
    next_ = 0;
  }

  // Atomic so that a test can set or read them while another thread is using the channel.
  std::atomic<bool> sending{false}, playing{false}, input_hold{false}, mute{false};
  bool destination_set = true;
  bool keep_frames = true;
  int send_rate = 8000, send_channels = 1;
  int local_port = 0, local_rtcp_port = 0, dest_port = 0, dest_rtcp_port = 0, source_port = 0;
  dederi::NetEqModes neteq_mode = dederi::kNetEqDefault;
  float output_scaling = 1.0f, pan_left = 1.0f, pan_right = 1.0f;
  std::atomic<int> demuxed{0}, encoded{0}, timestamp_updates{0}, last_mixing_frequency{0}, last_rate{0},
      last_channels{0};
  // Guarded by frames_lock_; read it through Frames() while audio is running.
  std::vector<AudioFrame> frames;

 private:
  // A static inside a function lets the header hold the one shared lock without a definition
  // elsewhere, and it is built at its first use.
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  // Does no locking itself: the caller must hold Lock().
  static std::map<int, TestChannel*>& Live() {
    static std::map<int, TestChannel*> live;
    return live;
  }

  int id_;
  dederi::voe::OutputMixer* output_mixer_ = nullptr;
  dederi::VoiceEngineObserver* observer_ = nullptr;
  std::mutex frames_lock_;
  std::vector<int16_t> playout;
  int playout_rate = 8000;
  // Index in playout of the next frame's first sample; it may lie beyond the end.
  size_t next_ = 0;
};

// An audio device module whose operations succeed unless named in `fail`, with the volumes,
// mutes and states the test sets.
class FakeAudioDeviceModule : public dederi::AudioDeviceModule {
 public:
  // Holds the names passed to R, the names of the getters that look here directly, and two phrases
  // that make a device unavailable. A misspelt name makes nothing fail and gives no notice.
  std::set<std::string> fail;
  uint32_t max_mic = 65535, mic = 0, max_speaker = 65535, speaker = 0;
  bool stereo_playout_available = true, stereo_recording_available = false;
  bool playing = false, recording = false, agc = false, speaker_mute = false, mic_mute = false;
  // No uint16_t index can equal this start value, so a test can tell that no index has been chosen
  // yet.
  int playout_device = -100, recording_device = -100;
  AudioLayer layer = kWindowsCoreAudio;
  // The names in the order of the calls, failed ones included. Const getters leave no entry.
  std::vector<std::string> calls;
  int refs = 0;
  dederi::AudioTransport* transport = nullptr;
  dederi::AudioDeviceObserver* observer = nullptr;

  // Notes the call before deciding its result, so a test can check the attempt and the order even
  // for an operation it made fail.
  int32_t R(const char* name) {
    calls.push_back(name);
    return fail.count(name) != 0 ? -1 : 0;
  }

  int32_t ChangeUniqueId(int32_t) override { return 0; }
  int32_t TimeUntilNextProcess() override { return 1000; }
  int32_t Process() override { return 0; }
  int32_t AddRef() override { return ++refs; }
  // Only counts. The object does not delete itself at zero, so it can be a plain member or a
  // local, and a test can check that the count is balanced.
  int32_t Release() override { return --refs; }
  int32_t ActiveAudioLayer(AudioLayer* audioLayer) const override {
    *audioLayer = layer;
    return 0;
  }
  ErrorCode LastError() const override { return kAdmErrNone; }
  int32_t RegisterEventObserver(dederi::AudioDeviceObserver* o) override {
    // Setting and clearing go by different names, so a test can make the engine's start-up succeed
    // and only its shutdown fail, or the reverse. On failure the old pointer stays.
    if (R(o != nullptr ? "RegisterEventObserver" : "ClearEventObserver") != 0) return -1;
    observer = o;
    return 0;
  }
  int32_t RegisterAudioCallback(dederi::AudioTransport* t) override {
    if (R(t != nullptr ? "RegisterAudioCallback" : "ClearAudioCallback") != 0) return -1;
    // The kept pointer lets a test play the part of the sound card and call the engine's audio
    // callbacks itself.
    transport = t;
    return 0;
  }
  int32_t Init() override { return R("Init"); }
  int32_t Terminate() override { return R("Terminate"); }
  bool Initialized() const override { return true; }
  int16_t PlayoutDevices() override { return 2; }
  int16_t RecordingDevices() override { return 1; }
  int32_t PlayoutDeviceName(uint16_t index, char name[128], char guid[128]) override {
    // There are two speakers, indexes 0 and 1. R comes first in the condition, so a request with a
    // bad index is still noted in calls. The guid buffer may be null, the name buffer may not.
    if (R("PlayoutDeviceName") != 0 || index > 1) return -1;
    std::snprintf(name, 128, "Speaker %u", index);
    if (guid) std::snprintf(guid, 128, "{speaker-%u}", index);
    return 0;
  }
  int32_t RecordingDeviceName(uint16_t index, char name[128], char guid[128]) override {
    // As for the speakers, but index 0 is the only microphone.
    if (R("RecordingDeviceName") != 0 || index > 0) return -1;
    std::snprintf(name, 128, "Microphone %u", index);
    if (guid) std::snprintf(guid, 128, "{microphone-%u}", index);
    return 0;
  }
  int32_t SetPlayoutDevice(WindowsDeviceType device) override {
    // Both overloads write the same field and note the same name, so the value shows which device
    // was chosen. It is stored even when the call is made to fail.
    playout_device = device;
    return R("SetPlayoutDevice");
  }
  int32_t SetPlayoutDevice(uint16_t index) override {
    playout_device = index;
    return R("SetPlayoutDevice");
  }
  int32_t SetRecordingDevice(WindowsDeviceType device) override {
    recording_device = device;
    return R("SetRecordingDevice");
  }
  int32_t SetRecordingDevice(uint16_t index) override {
    recording_device = index;
    return R("SetRecordingDevice");
  }
  int32_t PlayoutIsAvailable(bool* available) override {
    *available = true;
    return R("PlayoutIsAvailable");
  }
  int32_t InitPlayout() override { return R("InitPlayout"); }
  bool PlayoutIsInitialized() const override { return true; }
  int32_t RecordingIsAvailable(bool* available) override {
    *available = true;
    return R("RecordingIsAvailable");
  }
  int32_t InitRecording() override { return R("InitRecording"); }
  bool RecordingIsInitialized() const override { return true; }
  // The state changes only if the call succeeds, so Playing() stays false after a failed start and
  // true after a failed stop.
  int32_t StartPlayout() override {
    if (R("StartPlayout") != 0) return -1;
    playing = true;
    return 0;
  }
  int32_t StopPlayout() override {
    if (R("StopPlayout") != 0) return -1;
    playing = false;
    return 0;
  }
  bool Playing() const override { return playing; }
  // Follows the same rule as playout: a failure leaves the state as it was.
  int32_t StartRecording() override {
    if (R("StartRecording") != 0) return -1;
    recording = true;
    return 0;
  }
  int32_t StopRecording() override {
    if (R("StopRecording") != 0) return -1;
    recording = false;
    return 0;
  }
  bool Recording() const override { return recording; }
  int32_t SetAGC(bool enable) override {
    // Stored before the result is decided, so AGC() shows the requested value even after a
    // failure.
    agc = enable;
    return R("SetAGC");
  }
  bool AGC() const override { return agc; }
  int32_t SetWaveOutVolume(uint16_t, uint16_t) override { return -1; }
  int32_t WaveOutVolume(uint16_t*, uint16_t*) const override { return -1; }
  int32_t SpeakerIsAvailable(bool* available) override {
    *available = fail.count("speaker unavailable") == 0;
    // There are two ways to go wrong here: "speaker unavailable" lets the call succeed and answer
    // no, while "SpeakerIsAvailable" makes the call itself fail.
    return R("SpeakerIsAvailable");
  }
  int32_t InitSpeaker() override { return R("InitSpeaker"); }
  bool SpeakerIsInitialized() const override { return true; }
  int32_t MicrophoneIsAvailable(bool* available) override {
    *available = fail.count("microphone unavailable") == 0;
    return R("MicrophoneIsAvailable");
  }
  int32_t InitMicrophone() override { return R("InitMicrophone"); }
  bool MicrophoneIsInitialized() const override { return true; }
  int32_t SpeakerVolumeIsAvailable(bool* available) override {
    *available = true;
    return 0;
  }
  int32_t SetSpeakerVolume(uint32_t volume) override {
    // A failed call leaves the volume alone. The value is not checked against max_speaker, so a
    // test sees exactly what the engine computed.
    if (R("SetSpeakerVolume") != 0) return -1;
    speaker = volume;
    return 0;
  }
  int32_t SpeakerVolume(uint32_t* volume) const override {
    *volume = speaker;
    // A const method cannot add to calls through R, so the set is asked directly. The volume is
    // written in either case.
    return fail.count("SpeakerVolume") ? -1 : 0;
  }
  int32_t MaxSpeakerVolume(uint32_t* maxVolume) const override {
    *maxVolume = max_speaker;
    return fail.count("MaxSpeakerVolume") ? -1 : 0;
  }
  int32_t MinSpeakerVolume(uint32_t* minVolume) const override {
    *minVolume = 0;
    return 0;
  }
  int32_t SpeakerVolumeStepSize(uint16_t* step) const override {
    *step = 1;
    return 0;
  }
  int32_t MicrophoneVolumeIsAvailable(bool* available) override {
    *available = true;
    return 0;
  }
  int32_t SetMicrophoneVolume(uint32_t volume) override {
    // Works as for the speaker: the level moves only on success and is kept just as the engine
    // passed it.
    if (R("SetMicrophoneVolume") != 0) return -1;
    mic = volume;
    return 0;
  }
  int32_t MicrophoneVolume(uint32_t* volume) const override {
    *volume = mic;
    return fail.count("MicrophoneVolume") ? -1 : 0;
  }
  int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const override {
    *maxVolume = max_mic;
    return fail.count("MaxMicrophoneVolume") ? -1 : 0;
  }
  int32_t MinMicrophoneVolume(uint32_t* minVolume) const override {
    *minVolume = 0;
    return 0;
  }
  int32_t MicrophoneVolumeStepSize(uint16_t* step) const override {
    *step = 1;
    return 0;
  }
  int32_t SpeakerMuteIsAvailable(bool* available) override {
    *available = true;
    return 0;
  }
  int32_t SetSpeakerMute(bool enable) override {
    // The requested state is kept even when the call fails, unlike the volumes.
    speaker_mute = enable;
    return R("SetSpeakerMute");
  }
  int32_t SpeakerMute(bool* enabled) const override {
    *enabled = speaker_mute;
    return 0;
  }
  int32_t MicrophoneMuteIsAvailable(bool* available) override {
    *available = true;
    return 0;
  }
  int32_t SetMicrophoneMute(bool enable) override {
    mic_mute = enable;
    return R("SetMicrophoneMute");
  }
  int32_t MicrophoneMute(bool* enabled) const override {
    *enabled = mic_mute;
    return 0;
  }
  int32_t MicrophoneBoostIsAvailable(bool* available) override {
    *available = false;
    return 0;
  }
  // Matches the answer above that there is no boost: both setting and reading it fail.
  int32_t SetMicrophoneBoost(bool) override { return -1; }
  int32_t MicrophoneBoost(bool*) const override { return -1; }
  int32_t StereoPlayoutIsAvailable(bool* available) const override {
    *available = stereo_playout_available;
    return fail.count("StereoPlayoutIsAvailable") ? -1 : 0;
  }
  // The argument is dropped; the getter below answers with stereo_playout_available, whatever was
  // asked for here.
  int32_t SetStereoPlayout(bool) override { return R("SetStereoPlayout"); }
  int32_t StereoPlayout(bool* enabled) const override {
    *enabled = stereo_playout_available;
    return 0;
  }
  int32_t StereoRecordingIsAvailable(bool* available) const override {
    *available = stereo_recording_available;
    return 0;
  }
  // Noted but without effect: stereo recording reads as off afterwards, even if it was reported as
  // available.
  int32_t SetStereoRecording(bool) override { return R("SetStereoRecording"); }
  int32_t StereoRecording(bool* enabled) const override {
    *enabled = false;
    return 0;
  }
  int32_t SetRecordingChannel(const ChannelType channel) override {
    // The entry carries the number of the channel type, so a test can check which one was asked
    // for. It does not go through R and so cannot be made to fail.
    calls.push_back("SetRecordingChannel " + std::to_string(channel));
    return 0;
  }
  int32_t RecordingChannel(ChannelType* channel) const override {
    *channel = kChannelBoth;
    return 0;
  }
  // Accepted and forgotten; the getter answers with an adaptive buffer of size 0.
  int32_t SetPlayoutBuffer(const BufferType, uint16_t) override { return 0; }
  int32_t PlayoutBuffer(BufferType* type, uint16_t* size) const override {
    *type = kAdaptiveBufferSize;
    *size = 0;
    return 0;
  }
  int32_t PlayoutDelay(uint16_t* delay) const override {
    *delay = 0;
    return 0;
  }
  int32_t RecordingDelay(uint16_t* delay) const override {
    *delay = 0;
    return 0;
  }
  int32_t CPULoad(uint16_t* load) const override {
    *load = 7;
    return fail.count("CPULoad") ? -1 : 0;
  }
  // From here to the loudspeaker calls the module behaves like a device without these features and
  // refuses each of them.
  int32_t StartRawOutputFileRecording(const char*) override { return -1; }
  int32_t StopRawOutputFileRecording() override { return -1; }
  int32_t StartRawInputFileRecording(const char*) override { return -1; }
  int32_t StopRawInputFileRecording() override { return -1; }
  int32_t SetRecordingSampleRate(const uint32_t) override { return -1; }
  int32_t RecordingSampleRate(uint32_t*) const override { return -1; }
  int32_t SetPlayoutSampleRate(const uint32_t) override { return -1; }
  int32_t PlayoutSampleRate(uint32_t*) const override { return -1; }
  int32_t ResetAudioDevice() override { return -1; }
  int32_t SetLoudspeakerStatus(bool) override { return -1; }
  int32_t GetLoudspeakerStatus(bool*) const override { return -1; }
  // Only the attempt and its result can be tested: the argument is dropped, and the getter below
  // is true in any case.
  int32_t EnableBuiltInAEC(bool) override { return R("EnableBuiltInAEC"); }
  bool BuiltInAECIsEnabled() const override { return true; }
};

// A conference participant of constant samples (or `samples` repeated).
class Participant : public dederi::ConferenceParticipant {
 public:
  // With more than one channel the value goes to each of them. The vad argument is passed into the
  // frames as it is, so a test can choose who counts as speaking.
  Participant(int id, int16_t value, int vad = AudioFrame::kVadActive, int rate = 8000, int channels = 1)
      : id_(id), value_(value), vad_(vad), rate_(rate), channels_(channels) {}
  // At the rate the mixer asks for.
  int32_t GetAudioFrame(int32_t, AudioFrame& frame) override {
    // Refuses before touching the frame, so the mixer keeps whatever was in it.
    if (fail) return -1;
    // A rate already set in the frame wins over the participant's own: a frame at 16000 Hz gets
    // 160 samples per channel even if rate_ is 8000. Nothing is resampled; the same values are
    // simply written at the new rate.
    const int rate = frame.sample_rate_hz_ > 0 ? frame.sample_rate_hz_ : rate_;
    const int n = rate / 100;
    frame.UpdateFrame(id_, 0, nullptr, n, rate, AudioFrame::kNormalSpeech, vad_, channels_);
    for (int i = 0; i < n * channels_; ++i) {
      // The pattern starts again at its first value in each frame and runs over interleaved
      // samples, so {100, -100} with two channels gives 100 on the left and -100 on the right.
      frame.data_[i] = samples.empty() ? value_ : samples[static_cast<size_t>(i) % samples.size()];
    }
    return 0;
  }
  int32_t NeededFrequency(int32_t) override { return rate_; }
  void SetRate(int rate) { rate_ = rate; }
  bool fail = false;
  std::vector<int16_t> samples;

 private:
  int id_;
  int16_t value_;
  int vad_;
  int rate_;
  int channels_;
};

// Keeps each report in order of arrival, repeats included, so a test can check that a warning came
// exactly once. The lock allows reports from another thread while the test reads.
class ErrorObserver : public dederi::VoiceEngineObserver {
 public:
  void CallbackOnError(int channel, int errCode) override {
    std::lock_guard<std::mutex> guard(lock_);
    errors.push_back({channel, errCode});
  }
  // A copy, so the caller can compare it without holding the lock.
  std::vector<std::pair<int, int>> Errors() {
    std::lock_guard<std::mutex> guard(lock_);
    return errors;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<int, int>> errors;
};

// An engine whose channels are TestChannels, with its three interfaces, released at the end.
struct Engine {
  // The factory goes in before any channel can be created, since channels made earlier would not
  // be TestChannels. Init is left to the test, which can first prepare the audio device.
  Engine() {
    engine = dederi::VoiceEngine::Create();
    impl()->channel_manager().SetChannelFactory(&TestChannel::Create);
    base = dederi::VoEBase::GetInterface(engine);
  }
  ~Engine() {
    // The interface is released before the engine it was taken from is deleted. Both checks allow
    // a test to do either step itself and set the pointer to null.
    if (base != nullptr) base->Release();
    if (engine != nullptr) dederi::VoiceEngine::Delete(engine);
  }
  // The tests need parts that only the implementation has, such as the channel manager.
  dederi::VoiceEngineImpl* impl() { return static_cast<dederi::VoiceEngineImpl*>(engine); }
  dederi::VoiceEngine* engine = nullptr;
  dederi::VoEBase* base = nullptr;
};

// The trace lines of a test; the engine sets the level filter at its creation, so tests set it
// again afterwards with VoiceEngine::SetTraceFilter.
struct Traces {
  // Declared before scope, which points to it: members are destroyed in reverse order, so the
  // capture outlives its installation.
  dederi::test::TraceCapture capture;
  dederi::test::ScopedTraceCapture scope{&capture};
  bool Has(dederi::TraceLevel level, const std::string& text) {
    for (const auto& line : capture.Lines()) {
      // Level and text must match in the same line; the text may be any part of it.
      if (line.level == level && line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// Sine of `amplitude` at `hz`, `samples` long at `rate`.
inline std::vector<int16_t> Tone(double hz, double amplitude, int rate, size_t samples, double phase = 0) {
  // Starts at `phase` radians, so blocks made one by one join smoothly only if each holds whole
  // cycles or the phase is carried on. For example, 500 Hz at 8000 Hz fits five cycles into 80
  // samples.
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    // Rounded to the nearest value. The amplitude must not exceed 32767, since the cast does not
    // clip.
    out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate + phase)));
  }
  return out;
}

inline double Rms(const int16_t* x, size_t n) {
  // Summed as double, because squares of 16-bit samples would soon overflow an int. A sine of
  // amplitude A gives A / sqrt(2), so 3000 gives about 2121; an empty range gives 0.
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return n == 0 ? 0 : std::sqrt(e / static_cast<double>(n));
}

inline double Db(double ratio) {
  // For ratios of amplitudes, not of powers: 2 gives about 6 dB and 0.5 about -6 dB. A ratio of 0
  // gives minus infinity.
  return 20.0 * std::log10(ratio);
}

// Power of `hz` in `x` (Goertzel), normalised so that a sine of amplitude A gives A.
inline double Goertzel(const int16_t* x, size_t n, double hz, int rate) {
  const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    // A resonator tuned to `hz`: it needs only the last two states, and one cosine worked out
    // beforehand, to gather the energy at that frequency.
    const double s = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  // Rounding can leave a tiny negative power, which would turn the root into NaN, hence the max.
  // Whole cycles of a sine of amplitude A sum to A * n / 2, and the factor 2 / n undoes that. n
  // must not be 0.
  return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(n);
}

// The DTMF keys heard in `x` at `rate`, in order, each once however long it lasts ('0'..'9', '*',
// '#', 'A'..'D'): a 20 ms window holds a key when its strongest row and column tones both stand
// above `floor` and 6 dB above every other DTMF tone of their group; silence between two keys
// is needed to hear the same key twice. A key counts once it holds `minWindows` windows in a row
// (a stray 10 ms of tone is not a key heard).
inline std::string DetectDtmf(const std::vector<int16_t>& x, int rate, double floor = 300, int minWindows = 1) {
  // A key is one row tone plus one column tone, and their indexes pick it from the table: 770 Hz
  // with 1336 Hz is kKeys[1][1], '5'.
  static const double kRows[] = {697, 770, 852, 941}, kColumns[] = {1209, 1336, 1477, 1633};
  static const char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};
  // 160 samples at 8000 Hz. That resolves about 50 Hz, enough for the closest row tones, which are
  // 73 Hz apart. Windows do not overlap, and a remainder shorter than one is not examined.
  const size_t window = static_cast<size_t>(rate / 50);
  std::string keys;
  char last = 0;
  int run = 0;
  for (size_t at = 0; at + window <= x.size(); at += window) {
    auto strongest = [&](const double* tones, int* index) {
      double p[4];
      for (int i = 0; i < 4; ++i) p[i] = Goertzel(&x[at], window, tones[i], rate);
      *index = static_cast<int>(std::max_element(p, p + 4) - p);
      for (int i = 0; i < 4; ++i) {
        // Half the amplitude is 6 dB down. With the strongest at 1000, a second tone at 450 is
        // accepted, but one at 600 makes the group unclear and its result 0, which fails the floor
        // test below.
        if (i != *index && p[i] * 2 > p[*index]) return 0.0;
      }
      return p[*index];
    };
    int row = 0, column = 0;
    const double r = strongest(kRows, &row), c = strongest(kColumns, &column);
    const char key = r > floor && c > floor ? kKeys[row][column] : 0;
    // Windows without a key count as a run of their own. A single such window within a held key
    // therefore ends its run, and the key can then be added a second time.
    run = key == last ? run + 1 : 1;
    // Equality, not "at least", adds a held key once: with minWindows 2, three windows of '5' give
    // runs 1, 2 and 3, and only the second adds it.
    if (key != 0 && run == minWindows) keys += key;
    last = key;
  }
  return keys;
}

}  // namespace voice_test
