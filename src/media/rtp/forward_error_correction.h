// XOR parity (ULPFEC, one protection level) over groups of media packets:
// generation on the sending side and rebuilding of lost packets on receipt.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace dederi {

enum FecMaskType : int32_t { kFecMaskRandom = 0, kFecMaskBursty = 1 };

struct FecProtectionParams {
  int32_t fec_rate;  // Q8, 255 ~ 100 %
  bool use_uep_protection;
  int32_t max_fec_frames;
  FecMaskType fec_mask_type;
};

class ForwardErrorCorrection {
 public:
  enum { kMaxMediaPackets = 48, kMaxFecPackets = 48, kMaxPacketSize = 1500, kFecHeaderSize = 10 };

  struct Packet {
    uint16_t length = 0;
    uint8_t data[kMaxPacketSize] = {};
  };

  struct ReceivedPacket {
    uint16_t seqNum = 0;
    uint32_t ssrc = 0;
    bool isFec = false;
    std::shared_ptr<Packet> pkt;
  };

  struct RecoveredPacket {
    bool wasRecovered = false;
    bool returned = false;
    uint8_t lengthRecovery[2] = {};
    uint16_t seqNum = 0;
    std::shared_ptr<Packet> pkt;
  };

  using PacketList = std::list<Packet*>;
  using ReceivedPacketList = std::list<ReceivedPacket>;
  using RecoveredPacketList = std::list<RecoveredPacket>;

  explicit ForwardErrorCorrection(int32_t id);

  // FEC packets for `mediaPacketList` go to `fecPacketList` (which must be
  // empty); they point into this object's buffers until the next call.
  int32_t GenerateFEC(const PacketList& mediaPacketList, uint8_t protectionFactor, int numImportantPackets,
                      bool useUnequalProtection, FecMaskType fecMaskType, PacketList* fecPacketList);

  // Feeds received media and FEC packets (the list is emptied) and adds every
  // packet that can be rebuilt to `recoveredPacketList`. Always 0.
  int32_t DecodeFEC(ReceivedPacketList* receivedPacketList, RecoveredPacketList* recoveredPacketList);

  static int NumFecPackets(int numMediaPackets, uint8_t protectionFactor);
  static uint16_t PacketOverhead() { return 18; }

  // Sequence order with wrap: a number below 255 is later than one above 65280.
  static bool SeqLess(uint16_t a, uint16_t b);

 private:
  struct ProtectedPacket {
    uint16_t seqNum;
    std::shared_ptr<Packet> pkt;
  };
  struct FecPacket {
    uint16_t seqNum;
    uint32_t ssrc;
    std::shared_ptr<Packet> pkt;
    std::vector<ProtectedPacket> protectedPackets;
  };

  void ResetState(RecoveredPacketList* recovered);
  void InsertPackets(ReceivedPacketList* received, RecoveredPacketList* recovered);
  void InsertMediaPacket(const ReceivedPacket& rx, RecoveredPacketList* recovered);
  void InsertFecPacket(const ReceivedPacket& rx, const RecoveredPacketList* recovered);
  void AttemptRecover(RecoveredPacketList* recovered);
  bool RecoverPacket(const FecPacket& fec, RecoveredPacket* rebuilt);
  void InsertRecovered(RecoveredPacket rebuilt, RecoveredPacketList* recovered);

  int32_t id_;
  std::vector<Packet> generatedFecPackets_;
  std::list<FecPacket> fecPacketList_;
  bool fecPacketReceived_ = false;
};

// Packet mask row `row` for `numMedia` packets and `numFec` FEC packets, as
// a bit set with bit 0 = the first media packet.
uint64_t FecPacketMaskRow(FecMaskType type, int numMedia, int numFec, int row);

}  // namespace dederi
