// The ALSA driver: endpoints from the PCM name hints, non-blocking snd_pcm streams moved one
// period at a time on the layer's clock (so a device that does not pace itself, such as the null
// or file plugins, still runs in real time), and the first card's simple mixer elements as
// volume, mute and boost.
#include <alsa/asoundlib.h>
#include <platform/kernel_object.h>

#include <algorithm>
#include <cstring>

#include "driver.h"

namespace platform::audio {
namespace {

// Turns each byte into one UTF-16 unit. Reading through unsigned char keeps byte 0xC3 as 0x00C3; a
// signed char would sign-extend it to 0xFFC3. AlsaDriver::Info uses this for both the shown name
// and the id, so the two stay stable for a given hint.
std::u16string Widen(const std::string& s) {
  std::u16string w;
  // Hints are UTF-8; the names we show are ASCII in practice, other bytes pass through as Latin-1.
  for (unsigned char c : s) w += static_cast<char16_t>(c);
  return w;
}

// One entry from the PCM hints. Both directions default to true because a hint without an IOID
// serves playback and capture alike; ListPcms narrows them when the IOID names one direction.
struct Pcm {
  std::string name;
  std::string desc;
  bool render = true;
  bool capture = true;
};

// Reads the hints of all cards (-1) into a list that AlsaDriver keeps for its lifetime. A failed
// query or a missing hint array gives an empty list, not an error.
std::vector<Pcm> ListPcms() {
  std::vector<Pcm> list;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return list;
  for (void** h = hints; *h; ++h) {
    // Each of these strings is a separate heap copy that the caller must free, and any of them can
    // be null when the hint lacks the field.
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    char* ioid = snd_device_name_get_hint(*h, "IOID");
    // The "null" plugin is left out of the endpoints, and a hint without a name could not be
    // opened later.
    if (name && std::strcmp(name, "null") != 0) {
      Pcm p;
      p.name = name;
      if (desc) {
        p.desc = desc;
        // Keeps the first line of a description that may span several. Without a newline, find
        // gives npos and substr keeps the whole text.
        p.desc = p.desc.substr(0, p.desc.find('\n'));
      } else {
        p.desc = p.name;
      }
      if (ioid) {
        // "Output" gives render true and capture false; "Input" gives the reverse.
        p.render = std::strcmp(ioid, "Output") == 0;
        p.capture = std::strcmp(ioid, "Input") == 0;
      }
      list.push_back(std::move(p));
    }
    // The strings are freed on the skipped entries too; free accepts null, so no checks are
    // needed.
    std::free(name);
    std::free(desc);
    std::free(ioid);
  }
  snd_device_name_free_hint(hints);
  // The default device leads, as the wave mapper's target.
  std::stable_partition(list.begin(), list.end(), [](const Pcm& p) { return p.name == "default"; });
  return list;
}

// Maps the layer's direction to ALSA's; OpenPcm and PcmSupports share it so that a probe and the
// later open address the same side of the device.
snd_pcm_stream_t Direction(Flow flow) {
  return flow == Flow::kRender ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
}

// A PcmStream over one open PCM handle. It owns the handle from construction on, and the base
// class reaches the device through the OnStart, OnStop, Emit and Capture overrides.
class AlsaStream final : public PcmStream {
 public:
  AlsaStream(snd_pcm_t* pcm, Flow flow, Format format, DWORD period)
      : PcmStream(flow, format, period, format.rate * 4), pcm_(pcm) {}
  ~AlsaStream() override {
    // Stop has to run while this object is still an AlsaStream: in the base destructor the
    // overrides would no longer be reachable, and the handle would already be closed.
    Stop();
    snd_pcm_close(pcm_);
  }

 protected:
  bool OnStart() override {
    // Dropping first discards leftover frames and leaves whatever state the last run ended in, so
    // that prepare begins from a known point on a restart as well.
    snd_pcm_drop(pcm_);
    if (snd_pcm_prepare(pcm_) < 0) return false;
    // Capture needs an explicit start before frames arrive. Playback is given none here, since it
    // gets going from the frames that Emit writes.
    if (flow() == Flow::kCapture) snd_pcm_start(pcm_);
    return true;
  }
  void OnStop() override { snd_pcm_drop(pcm_); }
  // Both directions move at most a period per call: plugins such as `file` refuse more than
  // their buffer in one go.
  void Emit(const int16_t* frames, size_t count) override {
    const size_t ch = format().channels;
    int failures = 0;
    // Zero results, from the device or from a successful Recover, are counted over the whole call.
    // The third one ends the loop and drops the rest, so a device that keeps underrunning cannot
    // hold the caller here forever.
    while (count > 0 && failures < 3) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, frames, std::min<size_t>(count, periodFrames()));
      if (n == -EAGAIN) return;  // the device is full: these frames are lost
      // A recovered error becomes 0 and is retried through the n == 0 branch; an unrecovered one
      // stays negative and ends the call.
      if (n < 0) n = Recover(static_cast<int>(n));
      if (n < 0) return;
      if (n == 0) {
        ++failures;
        continue;
      }
      // The pointer moves in samples and the count in frames: 480 stereo frames advance it by 960.
      // A short write therefore resumes at the first unwritten frame.
      frames += static_cast<size_t>(n) * ch;
      count -= static_cast<size_t>(n);
    }
  }
  // Reads what the device has and pads the rest, so the result equals count even when the device
  // failed or had nothing. With 300 of 480 stereo frames read, samples 600 to 959 are zeroed.
  size_t Capture(int16_t* frames, size_t count) override {
    const size_t ch = format().channels;
    size_t got = 0;
    int failures = 0;
    while (got < count && failures < 3) {
      snd_pcm_sframes_t n = snd_pcm_readi(pcm_, frames + got * ch, std::min<size_t>(count - got, periodFrames()));
      // Nothing more is ready. The loop ends instead of waiting, because the handle is
      // non-blocking and the layer's clock sets the pace.
      if (n == -EAGAIN) break;
      if (n < 0) n = Recover(static_cast<int>(n));
      if (n < 0) break;
      if (n == 0) {
        ++failures;
        continue;
      }
      got += static_cast<size_t>(n);
    }
    // A device behind the clock leaves a gap of silence.
    std::fill(frames + got * ch, frames + count * ch, int16_t{0});
    return count;
  }

 private:
  // 0 to retry after an xrun, or a negative error when the device is gone.
  snd_pcm_sframes_t Recover(int error) {
    // snd_pcm_recover deals with interrupts, xruns and suspends and hands back other errors
    // unchanged; the last argument keeps it from printing messages.
    if (snd_pcm_recover(pcm_, error, 1) == 0) {
      // Recovery from an overrun leaves the PCM prepared but not running, so capture must be
      // started again or later reads would find no new frames.
      if (flow() == Flow::kCapture) snd_pcm_start(pcm_);
      return 0;
    }
    // Marking the stream failed is how the loss reaches its users: AudioClient, for one, reports
    // the device as invalidated from then on.
    MarkFailed();
    return error;
  }

  // Owned; closed in the destructor after Stop.
  snd_pcm_t* pcm_;
};

// Opens `name` for the direction with 16-bit interleaved `format`; null when the device refuses.
snd_pcm_t* OpenPcm(const std::string& name, Flow flow, const Format& format, DWORD period) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, name.c_str(), Direction(flow), SND_PCM_NONBLOCK) < 0) return nullptr;
  snd_pcm_hw_params_t* hw;
  // The parameter block lives on this function's stack, so none of the return paths has to free
  // it, but it must not be kept past the return.
  snd_pcm_hw_params_alloca(&hw);
  unsigned rate = format.rate;
  snd_pcm_uframes_t periodSize = period;
  // Four periods of room: a period of 480 frames asks for a buffer of 1920.
  snd_pcm_uframes_t bufferSize = static_cast<snd_pcm_uframes_t>(period) * 4;
  // These settings are mandatory and exact, the rate included (direction 0), because frames are
  // passed on without conversion. One refusal closes the handle and gives null.
  if (snd_pcm_hw_params_any(pcm, hw) < 0 || snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, format.channels) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  int dir = 0;
  // Period and buffer sizes are requests: ALSA picks the nearest it can do, so a device with fixed
  // sizes can still be opened.
  snd_pcm_hw_params_set_period_size_near(pcm, hw, &periodSize, &dir);
  snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &bufferSize);
  // Commits the chosen configuration to the device; until this succeeds the handle cannot carry
  // audio.
  if (snd_pcm_hw_params(pcm, hw) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return pcm;
}

// Probes by opening the device for a moment. A failed open counts as unsupported, so a device that
// is exclusively in use by someone else also answers false.
bool PcmSupports(const std::string& name, Flow flow, const Format& format) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, name.c_str(), Direction(flow), SND_PCM_NONBLOCK) < 0) return false;
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  // The tests leave the parameter space as it was, so each property is judged on its own and
  // nothing is configured. The rate must match exactly, as in OpenPcm.
  const bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
                  snd_pcm_hw_params_test_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
                  snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_S16_LE) == 0 &&
                  snd_pcm_hw_params_test_channels(pcm, hw, format.channels) == 0 &&
                  snd_pcm_hw_params_test_rate(pcm, hw, format.rate, 0) == 0;
  snd_pcm_close(pcm);
  return ok;
}

// One simple mixer element of the first card; volume spans the element's range.
class AlsaControls final : public EndpointControls {
 public:
  // Walks the elements in the mixer's own order and keeps the first that fits each role. Volume
  // and switch are chosen separately, so they may be two different elements, such as a "PCM"
  // volume beside a "Master" switch. Roles that find no element stay null and the Has methods
  // report them as missing.
  AlsaControls(snd_mixer_t* mixer, Flow flow) : mixer_(mixer), capture_(flow == Flow::kCapture) {
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e; e = snd_mixer_elem_next(e)) {
      const std::string name = snd_mixer_selem_get_name(e);
      if (capture_) {
        if (!volume_ && snd_mixer_selem_has_capture_volume(e) && (name == "Capture" || name == "Mic")) volume_ = e;
        if (!switch_ && snd_mixer_selem_has_capture_switch(e) && (name == "Capture" || name == "Mic")) switch_ = e;
        // Matches any name that contains "Boost", for instance "Mic Boost". Render controls do not
        // look for one, so their HasBoost is false.
        if (!boost_ && name.find("Boost") != std::string::npos) boost_ = e;
      } else {
        if (!volume_ && snd_mixer_selem_has_playback_volume(e) && (name == "Master" || name == "PCM")) volume_ = e;
        if (!switch_ && snd_mixer_selem_has_playback_switch(e) && (name == "Master" || name == "PCM")) switch_ = e;
      }
    }
  }
  bool HasVolume() const override { return volume_ != nullptr; }
  bool HasMute() const override { return switch_ != nullptr; }
  bool HasBoost() const override { return boost_ != nullptr; }
  // Scales the element's own range to 0..65535, taking the front left channel for the whole. With
  // a range of 0..87 and a current value of 60 the result is 60 * 65535 / 87 = 45196. An empty
  // range reads as 0, which avoids a division by zero.
  bool Volume(DWORD* v) override {
    if (!v || !volume_) return false;
    long min = 0, max = 0, cur = 0;
    // The mixer caches its values; handling pending events first picks up changes made by other
    // programs.
    snd_mixer_handle_events(mixer_);
    if (capture_) {
      snd_mixer_selem_get_capture_volume_range(volume_, &min, &max);
      if (snd_mixer_selem_get_capture_volume(volume_, SND_MIXER_SCHN_FRONT_LEFT, &cur) < 0) return false;
    } else {
      snd_mixer_selem_get_playback_volume_range(volume_, &min, &max);
      if (snd_mixer_selem_get_playback_volume(volume_, SND_MIXER_SCHN_FRONT_LEFT, &cur) < 0) return false;
    }
    *v = max > min ? static_cast<DWORD>((cur - min) * 65535 / (max - min)) : 0;
    return true;
  }
  // The inverse scaling, written to all channels. With a range of 0..87, v = 32768 gives 32768 *
  // 87 / 65535 = 43. Larger inputs are capped at 65535, so the result cannot pass max.
  bool SetVolume(DWORD v) override {
    if (!volume_) return false;
    long min = 0, max = 0;
    if (capture_) {
      snd_mixer_selem_get_capture_volume_range(volume_, &min, &max);
      return snd_mixer_selem_set_capture_volume_all(volume_, min + (max - min) * std::min<DWORD>(v, 65535) / 65535) == 0;
    }
    snd_mixer_selem_get_playback_volume_range(volume_, &min, &max);
    return snd_mixer_selem_set_playback_volume_all(volume_, min + (max - min) * std::min<DWORD>(v, 65535) / 65535) == 0;
  }
  // The switch is on when the line sounds, so mute is its inverse.
  bool Mute(bool* m) override {
    // Starting at 1 means that a failed read yields "not muted" along with the false result.
    int on = 1;
    if (!m || !switch_) return false;
    snd_mixer_handle_events(mixer_);
    const int rc = capture_ ? snd_mixer_selem_get_capture_switch(switch_, SND_MIXER_SCHN_FRONT_LEFT, &on)
                            : snd_mixer_selem_get_playback_switch(switch_, SND_MIXER_SCHN_FRONT_LEFT, &on);
    *m = on == 0;
    return rc == 0;
  }
  bool SetMute(bool m) override {
    if (!switch_) return false;
    return (capture_ ? snd_mixer_selem_set_capture_switch_all(switch_, m ? 0 : 1)
                     : snd_mixer_selem_set_playback_switch_all(switch_, m ? 0 : 1)) == 0;
  }
  // A boost element can be a switch or a small volume. A switch is read directly, the capture one
  // first; otherwise the boost counts as on when the volume stands above its minimum.
  bool Boost(bool* b) override {
    if (!b || !boost_) return false;
    snd_mixer_handle_events(mixer_);
    if (snd_mixer_selem_has_playback_switch(boost_) || snd_mixer_selem_has_capture_switch(boost_)) {
      int on = 0;
      const int rc = snd_mixer_selem_has_capture_switch(boost_)
                         ? snd_mixer_selem_get_capture_switch(boost_, SND_MIXER_SCHN_FRONT_LEFT, &on)
                         : snd_mixer_selem_get_playback_switch(boost_, SND_MIXER_SCHN_FRONT_LEFT, &on);
      *b = on != 0;
      return rc == 0;
    }
    long min = 0, max = 0, cur = 0;
    snd_mixer_selem_get_playback_volume_range(boost_, &min, &max);
    const int rc = snd_mixer_selem_get_playback_volume(boost_, SND_MIXER_SCHN_FRONT_LEFT, &cur);
    *b = cur > min;
    return rc == 0;
  }
  // Tries the capture switch before the playback switch, the same preference as Boost, so both act
  // on the same control. Without a switch, on means the maximum volume and off the minimum.
  bool SetBoost(bool b) override {
    if (!boost_) return false;
    if (snd_mixer_selem_has_capture_switch(boost_)) return snd_mixer_selem_set_capture_switch_all(boost_, b) == 0;
    if (snd_mixer_selem_has_playback_switch(boost_)) return snd_mixer_selem_set_playback_switch_all(boost_, b) == 0;
    long min = 0, max = 0;
    snd_mixer_selem_get_playback_volume_range(boost_, &min, &max);
    return snd_mixer_selem_set_playback_volume_all(boost_, b ? max : min) == 0;
  }

 private:
  // Borrowed from AlsaDriver, which closes it. The element pointers below belong to this mixer and
  // become invalid with it.
  snd_mixer_t* mixer_;
  bool capture_;
  snd_mixer_elem_t* volume_ = nullptr;
  snd_mixer_elem_t* switch_ = nullptr;
  snd_mixer_elem_t* boost_ = nullptr;
};

// Ties the PCM list and the mixer together behind the Driver interface. An endpoint index counts
// within one direction, so the same PCM can have different indexes for render and capture.
class AlsaDriver final : public Driver {
 public:
  AlsaDriver() : pcms_(ListPcms()) {
    int card = -1;
    // Starting from -1 asks for the first card; card stays -1 when the machine has none, and the
    // driver then works without a mixer.
    if (snd_card_next(&card) == 0 && card >= 0) {
      const std::string ctl = "hw:" + std::to_string(card);
      if (snd_mixer_open(&mixer_, 0) == 0) {
        // Attach, register and load must run in this order before elements can be listed. If one
        // fails, the mixer is closed and nulled so that the code below falls back and the
        // destructor does not close it twice.
        if (snd_mixer_attach(mixer_, ctl.c_str()) < 0 || snd_mixer_selem_register(mixer_, nullptr, nullptr) < 0 ||
            snd_mixer_load(mixer_) < 0) {
          snd_mixer_close(mixer_);
          mixer_ = nullptr;
        }
      }
    }
    if (mixer_) {
      render_ = std::make_shared<AlsaControls>(mixer_, Flow::kRender);
      capture_ = std::make_shared<AlsaControls>(mixer_, Flow::kCapture);
    } else {
      // Plain EndpointControls stand in without a mixer, so render_ and capture_ are non-null
      // either way.
      render_ = std::make_shared<EndpointControls>();
      capture_ = std::make_shared<EndpointControls>();
    }
  }
  ~AlsaDriver() override {
    // The controls point into the mixer, so the driver gives up its shares before closing it.
    render_.reset();
    capture_.reset();
    if (mixer_) snd_mixer_close(mixer_);
  }

  const char* Name() const override { return "alsa"; }
  int Count(Flow flow) override { return static_cast<int>(Of(flow).size()); }
  // Rejects a null result and an index outside the direction's list. The PCM name doubles as the
  // endpoint id, while the description is what users see.
  bool Info(Flow flow, int index, EndpointInfo* info) override {
    const auto list = Of(flow);
    if (!info || index < 0 || index >= static_cast<int>(list.size())) return false;
    info->name = Widen(list[index]->desc);
    info->id = Widen(list[index]->name);
    info->present = true;
    return true;
  }
  bool Supports(Flow flow, int index, const Format& f) override {
    const auto list = Of(flow);
    if (index < 0 || index >= static_cast<int>(list.size())) return false;
    return PcmSupports(list[index]->name, flow, f);
  }
  // Takes the first format the device accepts, best first, at the cost of a device open per
  // attempt. If none passes, for example on a bad index, it still answers 48 kHz stereo, so the
  // result is no proof of support.
  Format Preferred(Flow flow, int index) override {
    for (const Format f : {Format{48000, 2}, Format{44100, 2}, Format{48000, 1}, Format{16000, 1}}) {
      if (Supports(flow, index, f)) return f;
    }
    return Format{48000, 2};
  }
  std::unique_ptr<PcmStream> Open(Flow flow, int index, const Format& f, DWORD period) override {
    const auto list = Of(flow);
    if (index < 0 || index >= static_cast<int>(list.size())) return nullptr;
    // A period of 0 means 10 ms: 480 frames at 48000 Hz.
    if (!period) period = f.rate / 100;
    snd_pcm_t* pcm = OpenPcm(list[index]->name, flow, f, period);
    if (!pcm) return nullptr;
    // The stream takes over the handle; from here on its destructor closes it.
    return std::make_unique<AlsaStream>(pcm, flow, f, period);
  }
  // The index is ignored: the endpoints of a direction share the first card's controls.
  std::shared_ptr<EndpointControls> Controls(Flow flow, int) override {
    return flow == Flow::kRender ? render_ : capture_;
  }
  std::vector<MixerInfo> Mixers() override {
    MixerInfo m;
    m.name = u"ALSA Mixer";
    m.speaker = render_;
    m.microphone = capture_;
    return {m};
  }

 private:
  // Builds the direction's view of the list. The pointers and indexes hold because pcms_ is not
  // changed after construction.
  std::vector<const Pcm*> Of(Flow flow) const {
    std::vector<const Pcm*> list;
    for (const Pcm& p : pcms_) {
      if (flow == Flow::kRender ? p.render : p.capture) list.push_back(&p);
    }
    return list;
  }

  std::vector<Pcm> pcms_;
  snd_mixer_t* mixer_ = nullptr;
  std::shared_ptr<EndpointControls> render_, capture_;
};

}  // namespace

// A card is enough. Without one, a PCM from the hints still counts, so a setup with just a plugin
// such as a sound server is usable.
bool AlsaHasDevice() {
  int card = -1;
  if (snd_card_next(&card) == 0 && card >= 0) return true;
  return !ListPcms().empty();
}

std::shared_ptr<Driver> MakeAlsaDriver() {
  return std::make_shared<AlsaDriver>();
}

}  // namespace platform::audio
