// The media, recording, hold and header members of ZELSIP objects, called by page script on an
// object the test hands it (window.external.call()) for a transaction the test can look into.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "call/media/callmedia.h"
#include "call/sound/script.h"
#include "call/sound/sound_files.h"
#include "platform/audio_file_device.h"
#include "call/zelsip/call_page.h"
#include "sip/services.h"

namespace {

using zelsiptest::CallPage;
using zelsiptest::Logged;

// The rows run in order on one page and share its list, so an expected list may come from an
// earlier row. A result of 2 leaves the list as it was, a match adds to the end, and the zero flag
// in the fifth row is what removes PCMU and telephone-event before G722 is added. Moving a row
// changes what the later rows must expect.
TEST(ZELSIPMedia, SetCodecsBuildsThePreferenceList) {
  CallPage page;
  struct Case {
    const char* call;
    const char* result;
    const char* list;
  };
  // The list shows the codec as matched, not as written: 'pcmu' with payload -1 is listed as
  // PCMU/0, and telephone-event asked for with 96 is listed with 101. Spaces around the name are
  // dropped, as ' G722 ' shows.
  const Case cases[] = {
      {"c.SetCodecs('PCMU,0,8000', 1)", "0", "PCMU/0/160"},
      {"c.SetCodecs('PCMU', 1)", "2", "PCMU/0/160"},  // no clock rate: no codec matches
      {"c.SetCodecs(' ,1,8000', 1)", "2", "PCMU/0/160"},
      {"c.SetCodecs('telephone-event,96,8000', 1)", "0", "PCMU/0/160,telephone-event/101/240"},
      {"c.SetCodecs('x', 0)", "0", ""},             // a zero flag empties the list whatever the text
      {"c.SetCodecs('ilbc,97,8000', 1)", "2", ""},  // the engine cannot code iLBC
      {"c.SetCodecs(' G722 ,9,16000', 1)", "0", "G722/9/320"},
      {"c.SetCodecs('pcmu,,8000', 1)", "2", "G722/9/320"},  // nothing read after the gap
      {"c.SetCodecs('pcmu,-1,8000', 1)", "0", "G722/9/320,PCMU/0/160"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page.Eval(c.call), c.result) << c.call;
    EXPECT_EQ(page.Codecs(), c.list) << c.call;
  }
  // The flag is required. The number is 0x8002000E, DISP_E_BADPARAMCOUNT, as a signed 32-bit
  // value; the text 'no' would come back if the call did not throw.
  EXPECT_EQ(page.Eval("try { c.SetCodecs('PCMU,0,8000'); 'no' } catch (e) { e.number == -2147352562 }"), "true");
}

// One page keeps its header lists across the calls, so the order of the rows decides what is
// replaced. Each row checks the answer, 1 for taken and 0 for refused, and the lists are compared
// afterwards to show that a refused call left nothing behind.
TEST(ZELSIPMedia, HeadersAreCheckedSortedReplacedAndRemoved) {
  CallPage page;
  // The direction is read without its surrounding spaces and quotes and without regard to case.
  // The doubled backslashes leave the escapes to the script engine, so the member receives real CR
  // and LF characters.
  const std::pair<const char*, const char*> calls[] = {
      {"c.SetHeader('out', 'X-B', '2')", "1"},
      {"c.SetHeader(' \"OUT\" ', 'X-A', '1')", "1"},
      {"c.SetHeader('out', 'x-b', '3')", "1"},  // replaces X-B
      {"c.SetHeader('in', 'X-In', 'v')", "1"},
      // Nothing that could end the line or the name is taken.
      {"c.SetHeader('out', 'X-C', 'a\\r\\nVia: evil')", "0"},
      {"c.SetHeader('out', 'X-C', 'a\\nb')", "0"},
      {"c.SetHeader('out', 'X-C\\r\\n', 'a')", "0"},
      {"c.SetHeader('out', 'X C', 'a')", "0"},
      {"c.SetHeader('out', 'X:C', 'a')", "0"},
  };
  for (const auto& [call, result] : calls) EXPECT_EQ(page.Eval(call), result) << call;
  // The "out" headers are kept with the request and the "in" headers with the response. X-A comes
  // first although X-B was set before it, and the replaced entry takes the new spelling, x-b.
  EXPECT_EQ(page.Headers(page.call->RequestHeaders), "X-A=1;x-b=3;");
  EXPECT_EQ(page.Headers(page.call->ResponseHeaders), "X-In=v;");
  // An empty value removes the name; removing an absent name changes nothing.
  EXPECT_EQ(page.Eval("c.SetHeader('out', 'X-A', '') + ':' + c.SetHeader('out', 'X-A', '')"), "1:0");
  // An empty name clears the "in" list only, whatever the direction.
  EXPECT_EQ(page.Eval("c.SetHeader('out', '', '')"), "1");
  EXPECT_EQ(page.Headers(page.call->RequestHeaders), "x-b=3;");
  EXPECT_EQ(page.Headers(page.call->ResponseHeaders), "");
}

TEST(ZELSIPMedia, GetHeaderReadsTheLastMessagesEachWay) {
  CallPage page;
  // Copies the text without a terminating null and then sets the length separately, so a reader of
  // the buffer has to stop at length.
  auto put = [](SizedBuffer* buffer, const std::string& text) {
    std::memcpy(buffer->Alloc(static_cast<LONG>(text.size())), text.data(), text.size());
    buffer->length = static_cast<LONG>(text.size());
  };
  // The sent message has spaces before and after the colon and after the value, which the answer
  // must not contain. X-Body stands behind the blank line that ends the headers.
  put(&page.call->LastMessage, "INVITE sip:bob@h SIP/2.0\r\nX-Mine :  sent value \r\nContent-Length: 0\r\n\r\nX-Body: no");
  // The name is found whatever its case. X-Mine-Long begins with the name searched for, so a
  // lookup by prefix alone could pick the wrong line. An empty direction reads this received
  // message too.
  put(&page.call->ReceivedMessage, "SIP/2.0 200 OK\r\nx-mine: got\r\nX-Mine-Long: other\r\n\r\n");
  // The brackets make an empty answer visible: a missing header gives an empty string, not null or
  // an error.
  const std::pair<const char*, const char*> cases[] = {
      {"c.GetHeader('out', 'X-Mine')", "sent value"},
      {"c.GetHeader('in', 'X-Mine')", "got"},
      {"c.GetHeader('', 'X-Mine-Long')", "other"},
      {"'[' + c.GetHeader('out', 'X-Body') + ']'", "[]"},  // the body is no header
      {"'[' + c.GetHeader('in', 'Absent') + ']'", "[]"},
  };
  for (const auto& [call, result] : cases) EXPECT_EQ(page.Eval(call), result) << call;
}

TEST(ZELSIPMedia, SwitchesVolumesAndDevices) {
  CallPage page;
  EXPECT_EQ(page.Eval("c.VEDisableAudioInput + ':' + c.VEDisableAudioOutput"), "false:false");
  // The two switches are independent: setting the input one leaves the output one false. The value
  // lands in the call media, where the next check reads it.
  EXPECT_EQ(page.Eval("c.VEDisableAudioInput = true; c.VEDisableAudioInput + ':' + c.VEDisableAudioOutput"),
            "true:false");
  EXPECT_EQ(SIPCallMediaOf(page.call)->disableAudioInput.load(), 1);
  // The percent becomes the wrapper's 0..255 value (the wrapper has no device: the value is kept).
  EXPECT_EQ(page.Eval("c.VESpeakerVolume = 50; c.VESpeakerVolume"), "49");
  EXPECT_EQ(page.engine._speakerVolume, 127);
  // A negative percent is raised to 0 before it is kept.
  EXPECT_EQ(page.Eval("c.VESpeakerVolume = -20; c.VESpeakerVolume"), "0");
  EXPECT_EQ(page.Eval("c.VESpeakerVolume = 150; c.VESpeakerVolume"), "149");  // 382 read back, truncated
  EXPECT_EQ(page.engine._speakerVolume, 382);
  EXPECT_EQ(page.Eval("c.VEMicrophoneVolume"), "-1");  // no device to read
  // No channel: the devices are stored and the member reports the failure.
  EXPECT_EQ(page.Eval("c.VESetMicrophoneDevice(3) + ':' + c.VESetSpeakerDevice(4)"), "2:2");
  EXPECT_EQ(page.call->MicrophoneDevice, 3);
  EXPECT_EQ(page.call->SpeakerDevice, 4);
  EXPECT_EQ(page.Eval("c.SetPortRange(40000, 40010)"), "0");
  // The range is stored in the call media, unlike the two device numbers above, which are kept in
  // the transaction itself.
  EXPECT_EQ(SIPCallMediaOf(page.call)->rtpPortFirst, 40000);
  EXPECT_EQ(SIPCallMediaOf(page.call)->rtpPortLast, 40010);
  EXPECT_EQ(page.Eval("c.HasInputConnector"), "false");
}

TEST(ZELSIPMedia, InformationObjects) {
  CallPage page;
  // A reference, so the assignment below changes the call's own codec. Its fields are payload
  // type, name, clock rate, samples per packet, channels and bit rate.
  CodecInst& codec = page.call->Media.VoiceEngine.Codec;
  codec = {8, "PCMA", 8000, 160, 1, 64000};
  page.call->Media.LocalRtpPort = 40002;
  CallMedia* media = SIPCallMediaOf(page.call);
  std::strcpy(media->localRtpAddress, "127.0.0.1");
  std::strcpy(media->currentMediaSdp.Address, "10.1.2.3");
  media->currentMediaSdp.Port = 5004;
  // The rate shown is the bit rate, 64000, not the clock rate of 8000. The encoder and decoder
  // halves both come from the one codec set above.
  EXPECT_EQ(page.Eval("var i = c.RTPStreamInfo; [i.EncoderRTPMapName, i.EncoderPayload, i.EncoderRate,"
                      " i.DecoderRTPMapName, i.DecoderPayload, i.DecoderRate].join(',')"),
            "PCMA,8,64000,PCMA,8,64000");
  EXPECT_EQ(page.Eval("var e = c.EncoderInfo; [e.Description, e.RTPMapName, e.Payload, e.RTPIP, e.RTPPort,"
                      " e.Address, e.Port].join(',')"),
            "PCMA,PCMA,8,16777343,40002,50462986,5004");
  EXPECT_EQ(page.Eval("c.DecoderInfo.Port"), "5004");
  EXPECT_EQ(page.Eval("var h = c.HoldState; [h.LocalHold, h.RemoteHold, h.GlobalHold].join(',')"),
            "false,false,false");
  // A hold set on the account appears in the call's GlobalHold, while the call's own local and
  // remote holds stay false.
  page.account->RemoteHold = 1;
  EXPECT_EQ(page.Eval("var h = c.HoldState; [h.LocalHold, h.RemoteHold, h.GlobalHold].join(',')"),
            "false,false,true");
}

TEST(ZELSIPMedia, RecordingFileDataAndWriteOnlyPassword) {
  CallPage page;
  // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
  // array.
  char tmpl[] = "/tmp/zelcc-zelsip-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string path = dir + "/call.wav";
  // Without a file, SetRecord true does nothing.
  EXPECT_EQ(page.Eval("c.SetRecord = true; c.SetRecord"), "false");
  EXPECT_EQ(page.Eval("c.RecordPassword = 'pw'; '[' + c.RecordPassword + ']'"), "[]");
  EXPECT_EQ(page.Eval("c.RecordFileCustomData = 'about the call'; c.RecordFileCustomData"), "about the call");
  // Naming the file does not create it: the path reads back at once, but Size is undefined until
  // recording starts.
  EXPECT_EQ(page.Eval("c.RecordOutputFile = '" + path + "'; var f = c.RecordOutputFile; f.File + ':' + f.Size"),
            path + ":undefined");
  // 44 bytes is the length of a plain WAV header, so the file exists with its header before any
  // sound has been written.
  EXPECT_EQ(page.Eval("c.SetRecord = true; c.SetRecord + ':' + c.RecordOutputFile.Size"), "true:44");
  EXPECT_EQ(page.Eval("c.RecordOutputFile.CreationTime.length > 0"), "true");
  // Recording has to stop before the file is opened below, since stopping is what completes it.
  EXPECT_EQ(page.Eval("c.SetRecord = false; c.SetRecord"), "false");
  // The recording was completed into a WAV file.
  FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char head[4] = {};
  EXPECT_EQ(std::fread(head, 1, 4, file), 4u);
  std::fclose(file);
  EXPECT_EQ(std::string(head, 4), "RIFF");
  // A file that cannot be made leaves the call not recording.
  EXPECT_EQ(page.Eval("c.RecordOutputFile = '/proc/none/x.wav'; c.SetRecord = true; c.SetRecord"), "false");
  // rmdir removes an empty directory only, so the recording has to be deleted first.
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

TEST(ZELSIPMedia, HoldConferenceAndFocusLogWhatTheyDo) {
  CallPage page;
  // Log lines name a transaction by its trace id as eight hexadecimal digits with leading zeros,
  // so the expected text has to be formatted the same way.
  const std::string id = [&] {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", SIPTraceId(page.call.get()));
    return std::string(text);
  }();
  EXPECT_EQ(page.Eval("c.PutOnHold = true; c.PutOnHold"), "true");
  EXPECT_TRUE(Logged("SIPPutOnHold - USER: [ENABLE] SIP: " + id + ", \"bob\""));
  // The user hold set just before is still in force, which the log reports as "User Hold Set".
  // Once the hold is lifted, the same put logs "Remove From Hold" instead.
  EXPECT_EQ(page.Eval("c.PutOnConference = true; c.PutOnConference"), "true");
  EXPECT_TRUE(Logged("SIPPutOnConference: [ENABLE] SIP: " + id + ", \"bob\" - User Hold Set"));
  EXPECT_EQ(page.Eval("c.PutOnHold = false; c.PutOnConference = true; c.PutOnHold"), "false");
  EXPECT_TRUE(Logged("SIPPutOnConference: [ENABLE] SIP: " + id + ", \"bob\" - Remove From Hold"));
  // Leaving the conference holds the call unless it has the focus.
  EXPECT_EQ(page.Eval("c.PutOnConference = false; c.PutOnConference"), "false");
  EXPECT_TRUE(Logged("SIPPutOnConference: [DISABLE] SIP: " + id + ", \"bob\" - Hold: 1"));
  EXPECT_EQ(page.Eval("c.Focus = true; c.Focus"), "true");
  EXPECT_TRUE(Logged("SIPPutOnFocus: [ENABLE] SIP: " + id + ", \"bob\""));
  // The call has already left the conference, yet the put runs again and logs again. With the
  // focus set meanwhile, the line ends in "Hold: 0" instead of "Hold: 1".
  EXPECT_EQ(page.Eval("c.PutOnConference = false; c.PutOnConference"), "false");
  EXPECT_TRUE(Logged("SIPPutOnConference: [DISABLE] SIP: " + id + ", \"bob\" - Hold: 0"));
}

// The script object c outlives the transaction destroyed here. Its members neither throw nor
// return null: actions give 502 or 0, texts are empty, switches read false, and a put is dropped
// without an error.
TEST(ZELSIPMedia, GoneCallAnswersTheEmptyValues) {
  CallPage page;
  SIPDestroyTransaction(page.call);
  // 4294967295 is -1 read as an unsigned 32-bit number, the mark for a number that is no longer
  // known. The information objects are still made, with such values inside.
  const std::pair<const char*, const char*> cases[] = {
      {"c.SetCodecs('PCMU,0,8000', 1)", "502"},
      {"c.VESetMicrophoneDevice(1)", "502"},
      {"c.SetPortRange(1, 2)", "0"},
      {"c.SetHeader('out', 'X-A', '1')", "0"},
      {"'[' + c.GetHeader('out', 'X-A') + ']'", "[]"},
      {"c.VEDisableAudioInput = true; c.VEDisableAudioInput", "false"},
      {"c.VESpeakerVolume = 50; c.VESpeakerVolume", "-1"},
      {"var i = c.RTPStreamInfo; '[' + i.EncoderRTPMapName + ']' + i.DecoderRate", "[]4294967295"},
      {"var e = c.EncoderInfo; '[' + e.RTPMapName + ']' + e.Port", "[]4294967295"},
      {"var f = c.RecordOutputFile; '[' + f.File + ']' + f.Size + '[' + f.CreationTime + ']'", "[]4294967295[]"},
      {"var h = c.HoldState; [h.LocalHold, h.RemoteHold, h.GlobalHold].join(',')", "false,false,false"},
      {"c.PutOnHold = true; c.PutOnHold + ':' + c.Focus + ':' + c.SetRecord", "false:false:false"},
  };
  for (const auto& [call, result] : cases) EXPECT_EQ(page.Eval(call), result) << call;
}

TEST(ZELSIPMedia, ASoundPlayedIntoTheCallShowsTheInputConnector) {
  soundtest::Folder folder;
  wavtest::FileDevice device(wavtest::Wav{8000, 1, {0}});
  const std::string path = folder / "tone.wav";
  ASSERT_TRUE(soundtest::WriteSound(path, soundtest::Samples16(16000), 1, 8000, 16));  // 2 s
  ZELSoundRegisterFunctions();
  // The page needs this object when it is created, but the object's owner is the page's window, so
  // the owner can be filled in only after the page exists. The test holds a reference of its own
  // and gives it back after the page has closed.
  CZELDispatchEx* external = CZELDispatchEx::Create(u"ZELCC", nullptr, ZELDispatchForwardGetDispID, ZELCCInvokeSound,
                                                    ZELDISPATCH_NAMES, nullptr);
  auto page = bridgetest::TestContainer::Create("zelsip-sound", "<p></p>", static_cast<IDispatchEx*>(external));
  external->owner = page->Window();
  ZELSIPRegisterClass();
  ZELRegisterScriptClasses(page);
  // The sound functions find the call behind the object (a call made for the account).
  EXPECT_EQ(page->Eval("var e = window.external, a = new ZELSIP(), c = new ZELSIP(a); c.HasInputConnector"), "false");
  // The returned array holds the result code first and then the value that ZELStopSound takes to
  // stop this sound. p stays a page variable for the later calls.
  EXPECT_EQ(page->Eval("var p = e.ZELPlaySound(0, c, '" + path + "', '', 0, 0, 0, 1, 1); p[0]"), "0");
  EXPECT_EQ(page->Eval("c.HasInputConnector"), "true");
  // The stop is evaluated before the property is read, so this shows the connector gone as soon as
  // the sound has been stopped.
  EXPECT_EQ(page->Eval("e.ZELStopSound(p[1])[0] + ':' + c.HasInputConnector"), "0:false");
  page->Close();
  external->Release();
}

}  // namespace
