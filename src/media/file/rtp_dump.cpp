/*
 * Records RTP and RTCP packets into an rtpdump file, each stamped with its milliseconds since the
 * recording began. Start opens the file, takes the time base and writes the file header;
 * WritePacket then appends a record header and the packet bytes until Stop closes the file. These
 * three and IsActive take the same lock, so the two writes of a record stay together when threads
 * send at once. A packet that arrives while no file is open is dropped without an error.
 */
#include "media/file/rtp_dump.h"

#include <platform/clock.h>

#include <memory>

#include "media/system/critical_section_wrapper.h"
#include "media/system/file_wrapper.h"
#include "media/system/trace.h"

namespace dederi {
namespace {

// What rtpplay and rtpdump expect on the first line; the blank stands where they write an address.
constexpr char kFirstLine[] = "#!rtpplay%s \n";
constexpr char kVersion[] = "1.0";
constexpr int kFileHeaderBytes = 16;
constexpr int kRecordHeaderBytes = 8;

// RTCP packet types sit where RTP keeps its marker bit and payload type.
bool IsRtcp(const uint8_t* packet, uint16_t length) {
  // A one-byte packet has no type byte to read, so it counts as RTP.
  if (length < 2) return false;
  const uint8_t type = packet[1];
  return type == 192 || (type >= 200 && type <= 207);
}

void PutBigEndian16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

void PutBigEndian32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

class RtpDumpImpl : public RtpDump {
 public:
  RtpDumpImpl() { Trace::Add(kTraceMemory, kTraceUtility, -1, "%s created", "dederi::RtpDumpImpl::RtpDumpImpl"); }

  ~RtpDumpImpl() override {
    file_->Flush();
    file_->CloseFile();
    Trace::Add(kTraceMemory, kTraceUtility, -1, "%s deleted", "dederi::RtpDumpImpl::~RtpDumpImpl");
  }

  int32_t Start(const char* fileNameUTF8) override {
    if (fileNameUTF8 == nullptr) return -1;
    CriticalSectionScoped lock(*lock_);
    file_->Flush();
    file_->CloseFile();
    if (file_->OpenFile(fileNameUTF8, false, false, false) == -1) {
      Trace::Add(kTraceError, kTraceUtility, -1, "failed to open the specified file");
      return -1;
    }
    start_time_ = timeGetTime();
    const uint8_t header[kFileHeaderBytes] = {};
    if (file_->WriteText(kFirstLine, kVersion) == -1 || !file_->Write(header, kFileHeaderBytes)) {
      Trace::Add(kTraceError, kTraceUtility, -1, "error writing to file");
      return -1;
    }
    return 0;
  }

  int32_t Stop() override {
    CriticalSectionScoped lock(*lock_);
    file_->Flush();
    file_->CloseFile();
    return 0;
  }

  bool IsActive() const override {
    CriticalSectionScoped lock(*lock_);
    return file_->Open();
  }

  int32_t WritePacket(const uint8_t* packet, uint16_t length) override {
    CriticalSectionScoped lock(*lock_);
    // Checked before the arguments, so that with no file open even a null packet gives 0.
    if (!file_->Open()) return 0;
    if (packet == nullptr || length == 0) return -1;
    uint8_t record[kRecordHeaderBytes];
    // The record length counts its own header: a 100-byte RTP packet gives 108 and 100, an RTCP
    // packet of that size 108 and 0.
    PutBigEndian16(record, static_cast<uint16_t>(length + kRecordHeaderBytes));
    PutBigEndian16(record + 2, IsRtcp(packet, length) ? 0 : length);
    // Unsigned subtraction stays right when the 32-bit millisecond clock wraps: a start at
    // 0xFFFFFFF0 and a packet at 0x10 give 32.
    PutBigEndian32(record + 4, timeGetTime() - start_time_);
    if (!file_->Write(record, kRecordHeaderBytes) || !file_->Write(packet, length)) {
      Trace::Add(kTraceError, kTraceUtility, -1, "error writing to file");
      return -1;
    }
    return 0;
  }

 private:
  std::unique_ptr<CriticalSectionWrapper> lock_{CriticalSectionWrapper::CreateCriticalSection()};
  std::unique_ptr<FileWrapper> file_{FileWrapper::Create()};
  uint32_t start_time_ = 0;
};

}  // namespace

RtpDump* NewRtpDump() {
  return new RtpDumpImpl();
}

void DeleteRtpDump(RtpDump* dump) {
  delete dump;
}

}  // namespace dederi
