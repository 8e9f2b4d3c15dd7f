// SDP offer, answer, update, parser and codec matching (one audio stream over RTP/AVP).
#include "sip/sdp.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sip/services.h"
#include "sip/text_internal.h"

using namespace sipinternal;

namespace {

std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return std::string(buffer) + "\r\n";
}

std::string NoTabs(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\t') out += c;
  }
  return out;
}

std::string Head(const SIPTransaction* t) {
  const SIPCallMedia& m = t->Media;
  std::string text = "v=0\r\n";
  // Unsigned: SDP numbers have no sign, and the identifiers use all 32 bits (RFC 4566 5.2).
  text += Line("o=%s %u %u IN IP4 %s", "-", static_cast<unsigned>(t->SDPSessionId),
               static_cast<unsigned>(t->SDPSessionVersion), m.ConnectionAddress);
  text += Line("s=%s", NoTabs(t->UserAgent).c_str());
  text += Line("c=IN IP4 %s", m.ConnectionAddress);
  text += "t=0 0\r\n";
  text += Line("m=audio %d RTP/AVP", m.LocalRtpPort);
  text.resize(text.size() - 2);  // the payload types follow on the same line
  return text;
}

std::string RtpMap(const CodecInst& c) {
  int channels = EqualNoCase(c.plname, "opus") ? 2 : c.channels;
  // G.722 samples at 16 kHz but its RTP clock runs at 8 kHz, and that is what its rtpmap names.
  const int clock = EqualNoCase(c.plname, "G722") ? 8000 : c.plfreq;
  return Line("a=rtpmap:%d %s/%d/%d", c.pltype, c.plname, clock, channels);
}

std::string CodecFmtp(const CodecInst& c) {
  if (EqualNoCase(c.plname, "iLBC")) return Line("a=fmtp:%d mode=%d", c.pltype, c.pltype == 97 ? 20 : 30);
  if (EqualNoCase(c.plname, "opus")) return Line("a=fmtp:%d useinbandfec=1; maxptime=40", c.pltype);
  return "";
}

std::string Tail(const SIPTransaction* t) {
  return Line("a=ssrc:%u cname:%s", static_cast<unsigned>(t->Media.Ssrc), t->Media.Cname) +
         "a=silenceSupp:off - - - -\r\n";
}

// The answer and the update share everything but the telephone-event rtpmap and the direction.
std::string ChosenCodecBody(const SIPTransaction* t, bool eventFromRecord, const std::string& direction) {
  const CodecInst& chosen = t->Media.VoiceEngine.Codec;
  CodecInst event{};
  bool hasEvent = SIPFindCallCodec(&t->Media, "telephone-event", &event) == 1;
  std::string text = Head(t);
  text += Line(" %d", chosen.pltype);
  text.resize(text.size() - 2);
  if (hasEvent)
    text += Line(" %d", event.pltype);
  else
    text += "\r\n";
  text += RtpMap(chosen) + CodecFmtp(chosen);
  if (hasEvent) {
    text += eventFromRecord ? Line("a=rtpmap:%d %s/%d/%d", event.pltype, event.plname, event.plfreq, event.channels)
                            : Line("a=rtpmap:%d telephone-event/8000", event.pltype);
    text += Line("a=fmtp:%d 0-16", event.pltype);
  }
  return text + Tail(t) + direction;
}

// The lines of the text, without their CR LF.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  SIZE_T p = 0;
  while (p < text.size()) {
    SIZE_T end = text.find('\n', p);
    std::string_view line = text.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    p = end + 1;
  }
  return lines;
}

// The value of the first line starting with `prefix`, or false.
bool FindLine(const std::vector<std::string_view>& lines, std::string_view prefix, std::string* value) {
  for (std::string_view line : lines) {
    if (line.substr(0, prefix.size()) == prefix) {
      *value = std::string(line.substr(prefix.size()));
      return true;
    }
  }
  return false;
}

INT32 ToInt(const std::string& text) {
  return static_cast<INT32>(strtoll(text.c_str(), nullptr, 10));
}

// The parser reads the text in place. Each line (without its CR LF) goes to `visit` until it
// answers true; true then.
template <class Visit>
bool AnyLine(std::string_view text, Visit visit) {
  SIZE_T p = 0;
  while (p < text.size()) {
    SIZE_T end = text.find('\n', p);
    std::string_view line = text.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (visit(line)) return true;
    if (end == std::string_view::npos) break;
    p = end + 1;
  }
  return false;
}

// The first count - 1 blank-separated tokens and the rest of the text as the last, as views
// into the text; answers how many it found.
int TokenViews(std::string_view text, int count, std::string_view* tokens) {
  int n = 0;
  SIZE_T p = 0;
  while (p < text.size() && n < count) {
    while (p < text.size() && IsBlank(text[p])) ++p;
    if (p >= text.size()) break;
    if (n == count - 1) {
      tokens[n++] = text.substr(p);
      break;
    }
    SIZE_T end = p;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    tokens[n++] = text.substr(p, end - p);
    p = end;
  }
  return n;
}

INT32 ToInt(std::string_view text) {
  return ToInt(std::string(text));
}

void ReadConnection(std::string_view value, SIPSDPInfo* r) {
  std::string_view tokens[3];
  if (TokenViews(value, 3, tokens) < 3) return;
  CopyField(r->NetType, tokens[0], "SDP network type");
  CopyField(r->AddrType, tokens[1], "SDP address type");
  SIZE_T slash = FindOutsideQuotes(tokens[2], "/");
  CopyField(r->Address, tokens[2].substr(0, slash), "SDP address");
}

// The encoding name of payload type `pt` in the rtpmap attributes, or "".
std::string EncodingName(const char* text, int pt) {
  auto lines = Lines(text);
  std::string value;
  std::string prefix = "a=rtpmap:" + std::to_string(pt) + " ";
  if (!FindLine(lines, prefix, &value)) return "";
  std::string name = value.substr(0, value.find('/'));
  return name.substr(0, 31);
}

// DTMF starts from the account's settings; a telephone-event payload type in the remote SDP
// becomes ours for DTMF and for the configured telephone-event codec.
void AdoptTelephoneEvent(const SIPSDPInfo* remote, SIPTransaction* t) {
  SIPCallMedia* media = &t->Media;
  const SIPAccount* account = SIPGetRootAccount(t);
  media->DtmfPayload = account->DTMFPayload;
  media->DtmfType = account->DTMFType;
  for (std::string_view line : Lines(remote->Text.view())) {
    int pt = 0;
    char name[32] = {};
    std::string copy(line);
    if (sscanf(copy.c_str(), "a=rtpmap:%d %31[^/]/8000", &pt, name) == 2 && EqualNoCase(name, "telephone-event")) {
      media->DtmfPayload = pt;
      for (int i = 0; i < media->CodecCount && i < SIP_MAX_CALL_CODECS; ++i) {
        if (EqualNoCase(media->Codecs[i].plname, "telephone-event") && media->Codecs[i].plfreq == 8000)
          media->Codecs[i].pltype = pt;
      }
      return;
    }
  }
}

}  // namespace

BOOL SIPSDPDirectionLine(std::string* out, BOOL remoteHold, BOOL localHold, BOOL ownDirectionOnly) {
  const char* line;
  if (ownDirectionOnly)
    line = localHold ? "a=sendonly\r\n" : "a=sendrecv\r\n";
  else if (localHold)
    line = remoteHold ? "a=inactive\r\n" : "a=sendonly\r\n";
  else
    line = remoteHold ? "a=recvonly\r\n" : "a=sendrecv\r\n";
  *out = line;
  return 1;
}

int SIPFindCallCodec(const SIPCallMedia* media, const char* name, CodecInst* found) {
  if (!media->VoiceEngineReady) return -1;
  for (int i = 0; i < media->CodecCount && i < SIP_MAX_CALL_CODECS; ++i) {
    if (EqualNoCase(media->Codecs[i].plname, name) && media->Codecs[i].plfreq == 8000) {
      *found = media->Codecs[i];
      return 1;
    }
  }
  return 0;
}

BOOL SIPPrepareSDPOffer(SIPTransaction* t, std::string* out) {
  const SIPCallMedia& m = t->Media;
  std::string text = Head(t);
  for (int i = 0; i < m.CodecCount && i < SIP_MAX_CALL_CODECS; ++i) text += " " + std::to_string(m.Codecs[i].pltype);
  text += "\r\n";
  for (int i = 0; i < m.CodecCount && i < SIP_MAX_CALL_CODECS; ++i) {
    const CodecInst& c = m.Codecs[i];
    text += RtpMap(c) + CodecFmtp(c);
    if (EqualNoCase(c.plname, "telephone-event")) text += Line("a=fmtp:%d 0-16", c.pltype);
  }
  text += Tail(t);
  text += t->LocalHold ? "a=sendonly\r\n" : "a=sendrecv\r\n";
  *out = text;
  SIPParseSDP(&t->OfferSDP, out->c_str());
  return 1;
}

BOOL SIPPrepareSDPBody(SIPTransaction* t, BOOL forceOffer, std::string* out) {
  if (!forceOffer && t->OfferSDP.Text[0] != '\0') return SIPPrepareSDPAnswer(t, out);
  return SIPPrepareSDPOffer(t, out);
}

BOOL SIPPrepareSDPAnswer(SIPTransaction* t, std::string* out) {
  if (!t->Media.VoiceEngine.CodecSet) {
    SIPLog("SIPPrepareSDPAnswer - No Codec Defined.");
    return 0;
  }
  std::string direction;
  SIPSDPDirectionLine(&direction, t->RemoteHold, t->LocalHold, 0);
  *out = ChosenCodecBody(t, false, direction);
  SIPParseSDP(&t->AnswerSDP, out->c_str());
  return 1;
}

BOOL SIPPrepareSDPUpdate(BOOL ownDirectionOnly, BOOL localHold, BOOL remoteHold, SIPTransaction* t, std::string* out) {
  std::string direction;
  SIPSDPDirectionLine(&direction, remoteHold, localHold, ownDirectionOnly);
  *out = ChosenCodecBody(t, true, direction);
  return 1;
}

BOOL SIPParseSDP(SIPSDPInfo* record, const char* text) {
  if (record == nullptr || text == nullptr) return 0;
  std::string_view all(text);
  SIZE_T m = all.find("\nm=audio");
  if (m == std::string_view::npos) return 0;
  if (all.size() >= decltype(record->Text)::Width) {
    SIPLog("SIPParseSDP: SDP of %zu characters refused", all.size());
    return 0;
  }
  SIZE_T mediaStart = m + 1;
  SIZE_T mediaEnd = all.find("\nm=", mediaStart);
  std::string_view upToMedia = all.substr(0, mediaEnd == std::string_view::npos ? all.size() : mediaEnd);

  // Nothing is refused from here on, so the record is written in place (the text last: it may be
  // the record's own).
  SIPSDPInfo& r = *record;
  // One walk over the lines finds what the record takes: the first of each line kind (session
  // lines from the start, media lines from the audio section's m= line on) and the direction
  // attributes of the audio section.
  std::string_view origin, connection, audio, audioConnection, ptime, maxPtime;
  bool hasOrigin = false, hasConnection = false, hasAudio = false, hasAudioConnection = false;
  bool hasPtime = false, hasMaxPtime = false;
  bool sendOnly = false, recvOnly = false, inactive = false;
  auto take = [](std::string_view line, std::string_view prefix, bool* found, std::string_view* value) {
    if (*found || line.substr(0, prefix.size()) != prefix) return;
    *found = true;
    *value = line.substr(prefix.size());
  };
  AnyLine(upToMedia, [&](std::string_view line) {
    const bool inMedia = static_cast<SIZE_T>(line.data() - upToMedia.data()) >= mediaStart;
    take(line, "o=", &hasOrigin, &origin);
    take(line, "c=", &hasConnection, &connection);
    take(line, "a=ptime:", &hasPtime, &ptime);
    take(line, "a=maxptime:", &hasMaxPtime, &maxPtime);
    if (inMedia) {
      take(line, "m=audio", &hasAudio, &audio);
      take(line, "c=", &hasAudioConnection, &audioConnection);
      if (line.substr(0, 2) == "a=") {
        sendOnly = sendOnly || line.find("sendonly") != std::string_view::npos;
        recvOnly = recvOnly || line.find("recvonly") != std::string_view::npos;
        inactive = inactive || line.find("inactive") != std::string_view::npos;
      }
    }
    return false;
  });
  std::string_view tokens[4];
  if (hasOrigin && TokenViews(origin, 4, tokens) >= 3) {
    r.SessionId = ToInt(tokens[1]);
    r.SessionVersion = ToInt(tokens[2]);
  }
  if (hasConnection) ReadConnection(connection, &r);
  r.HasAudio = 0;
  if (hasAudio) {
    const int count = TokenViews(audio, 3, tokens);
    r.Port = count == 0 ? 0 : ToInt(tokens[0]);
    CopyField(r.Proto, count > 1 ? tokens[1] : "", "SDP transport");
    CopyField(r.Formats, count > 2 ? tokens[2] : "", "SDP formats");
    r.HasAudio = 1;
  }
  if (hasAudioConnection) ReadConnection(audioConnection, &r);
  r.Direction = 0;
  if (sendOnly) r.Direction = 1;
  if (recvOnly) r.Direction = 2;
  if (inactive) r.Direction = -1;
  r.PTime = hasPtime ? ToInt(ptime) : -1;
  r.MaxPTime = hasMaxPtime ? ToInt(maxPtime) : -1;
  r.Text = all;
  r.Present = 1;
  return 1;
}

BOOL SIPMatchSDPCodecs(SIPSDPInfo* remote, int forced, DWORD flags, SIPTransaction* t) {
  if (remote->Text[0] == '\0') return (flags & SIP_SDP_ACCEPT_EMPTY) ? 1 : 0;
  SIPCallMedia& media = t->Media;
  std::string formats = remote->Formats;
  SIZE_T p = 0;
  while (p < formats.size()) {
    while (p < formats.size() && IsBlank(formats[p])) ++p;
    if (p >= formats.size()) break;
    SIZE_T end = p;
    while (end < formats.size() && !IsBlank(formats[end])) ++end;
    int pt = forced != -1 ? forced : ToInt(formats.substr(p, end - p));
    p = end;
    AdoptTelephoneEvent(remote, t);
    std::string name = EncodingName(remote->Text, pt);
    for (int i = 0; i < media.CodecCount && i < SIP_MAX_CALL_CODECS; ++i) {
      CodecInst& c = media.Codecs[i];
      bool match = pt < 96 ? c.pltype == pt : (!name.empty() && EqualNoCase(c.plname, name));
      if (!match) continue;
      if (EqualNoCase(c.plname, "iLBC")) {
        // The peer's own mode wins; the payload-type rule covers peers that name none.
        std::string value;
        int mode = 0;
        if (FindLine(Lines(remote->Text.view()), "a=fmtp:" + std::to_string(pt) + " ", &value)) {
          SIZE_T at = value.find("mode=");
          if (at != std::string::npos) mode = ToInt(value.substr(at + 5));
        }
        remote->PTime = (mode == 20 || mode == 30) ? mode : (pt == 97 ? 20 : 30);
      } else if (EqualNoCase(c.plname, "opus")) {
        c.pltype = pt;
      } else if (EqualNoCase(c.plname, "G729")) {
        // A packet time beyond what G.729 packets carry (60 ms) is the peer's error: the call keeps its own.
        if (remote->PTime > 0 && remote->PTime <= 60) c.pacsize = remote->PTime * 8;
      }
      // The call's capture hook reads it on the engine's thread.
      std::atomic_ref<INT32>(t->RemoteHold).store(remote->Direction != 0 ? 1 : 0);
      media.VoiceEngine.Codec = c;
      media.VoiceEngine.CodecSet = 1;
      return 1;
    }
  }
  return 0;
}
