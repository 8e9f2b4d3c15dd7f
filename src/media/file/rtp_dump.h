// Writes the RTP and RTCP packets of one direction of a voice channel to a file in the rtpdump
// layout that the RTP tools read: the text line "#!rtpplay1.0 \n", a 16-byte file header left at
// zero, then per packet an 8-byte big-endian record header (record length, RTP length or 0 for
// RTCP, milliseconds since Start) and the packet bytes. The network and the sending thread may
// write at the same time; every operation is serialised by the object's lock.
#pragma once

#include <cstdint>

namespace dederi {

class RtpDump {
 public:
  // Starts a new file (closing one that is open); 0 / -1.
  virtual int32_t Start(const char* fileNameUTF8) = 0;
  // Flushes and closes the file; 0.
  virtual int32_t Stop() = 0;
  // Whether a file is open.
  virtual bool IsActive() const = 0;
  // 0, also when no file is open (nothing is written then); -1 for an empty packet or a failed write.
  virtual int32_t WritePacket(const uint8_t* packet, uint16_t length) = 0;
  virtual ~RtpDump() = default;
};

// Ownership passes to the caller; DeleteRtpDump accepts null.
RtpDump* NewRtpDump();
void DeleteRtpDump(RtpDump* dump);

}  // namespace dederi
