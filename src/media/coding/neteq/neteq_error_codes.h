// NetEq error numbers. Internal routines return them negated; the interface
// stores the magnitude as the instance's last error.
#pragma once

namespace dederi {

// Groups failures by thousands: 1001 up for settings and instance state, 2001 up for producing
// output, 3001 up for packet intake, 4001 up for the packet buffer, 5001 up for the codec table,
// 6001 up for DTMF and 7001 up for RED and RTP parsing. PacketBufferInsert answers a bare -1
// instead, and SplitAndInsert turns that into one of the five insert codes, which tells which kind
// of piece failed. NetEqInstance keeps the last code in an int16_t, so values must stay within
// 32767.
enum NetEqError : int {
  kNetEqOtherError = 1,
  kNetEqOtherErrorNumber = 1000,  // an internal -1; has no name
  kNetEqFaultyInstruction = 1001,
  kNetEqFaultyNetworkType = 1002,
  kNetEqFaultyDelayValue = 1003,
  kNetEqFaultyPlayoutMode = 1004,
  kNetEqCorruptInstance = 1005,
  kNetEqIllegalMasterSlaveSwitch = 1006,
  kNetEqMasterSlaveError = 1007,
  kNetEqUnknownBufstatDecision = 2001,
  kNetEqRecoutErrorDecoding = 2002,
  kNetEqRecoutErrorSampleUnderrun = 2003,
  kNetEqRecoutErrorDecodedTooMuch = 2004,
  kNetEqRecinCngError = 3001,
  kNetEqRecinUnknownPayload = 3002,
  kNetEqRecinBufferInsertError = 3003,
  kNetEqPbufferInitError = 4001,
  kNetEqPbufferInsertError1 = 4002,
  kNetEqPbufferInsertError2 = 4003,
  kNetEqPbufferInsertError3 = 4004,
  kNetEqPbufferInsertError4 = 4005,
  kNetEqPbufferInsertError5 = 4006,
  kNetEqUnknownG723Header = 4007,
  kNetEqPbufferNonexistingPacket = 4008,
  kNetEqPbufferNotInitialized = 4009,
  kNetEqAmbiguousIlbcFrameSize = 4010,
  kNetEqCodecDbFull = 5001,
  kNetEqCodecDbNotExist1 = 5002,
  kNetEqCodecDbNotExist2 = 5003,
  kNetEqCodecDbNotExist3 = 5004,
  kNetEqCodecDbNotExist4 = 5005,
  kNetEqCodecDbUnknownCodec = 5006,
  kNetEqCodecDbPayloadTaken = 5007,
  kNetEqCodecDbUnsupportedCodec = 5008,
  kNetEqCodecDbUnsupportedFs = 5009,
  kNetEqDtmfDecParameterError = 6001,
  kNetEqDtmfInsertError = 6002,
  kNetEqDtmfGenUnknownSampFreq = 6003,
  kNetEqDtmfNotSupported = 6004,
  kNetEqRedSplitError1 = 7001,
  kNetEqRedSplitError2 = 7002,
  kNetEqRtpTooShortPacket = 7003,
  kNetEqRtpCorruptPacket = 7004,
};

}  // namespace dederi
