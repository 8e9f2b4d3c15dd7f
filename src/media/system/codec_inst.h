// Description of one audio codec as the audio coding module, the RTP/RTCP module, the voice
// engine and the SIP code exchange it. A plain record, copied whole by value; it lives here, below
// every media module, so that each of them and the SIP code can share it without depending on another.
#pragma once

namespace dederi {

struct CodecInst {
  int pltype;       // RTP payload type 0..127, -1 for none
  char plname[32];  // NUL-terminated, compared case-insensitively everywhere
  int plfreq;       // sampling frequency in Hz (G.722: 16000, not its 8000 Hz RTP clock)
  int pacsize;      // samples per channel in one packet, at plfreq
  int channels;     // 1 or 2
  int rate;         // bit/s; 0 for comfort noise, telephone events and RED, -1 for adaptive iSAC
};

}  // namespace dederi
