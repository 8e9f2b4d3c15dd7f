// A page that holds a ZELSIP object of a call the test can look into: window.external.call()
// answers a new object of `call`, a transaction based on `account`, whose voice-engine wrapper has
// the engine's codec list and no devices. The SIP log is collected while the page lives.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/variants.h"
#include "browser/dispatchex.h"
#include "browser/pagehost.h"
#include "browser/scriptclasses.h"
#include "call/zelsip/zelsip.h"
#include "media/coding/audio_coding_module.h"
#include "sip/media.h"
#include "sip/services.h"

namespace zelsiptest {

using bridgetest::TestContainer;

// The engine's own codec list, as its codec interface answers it.
struct EngineCodecs : SIPVoECodec {
  int NumOfCodecs() override { return dederi::AudioCodingModule::NumberOfCodecs(); }
  int GetCodec(int index, CodecInst* codec) override {
    return dederi::AudioCodingModule::Codec(static_cast<uint8_t>(index), codec);
  }
};

inline std::mutex g_logLock;
inline std::vector<std::string> g_log;
inline void CollectLog(const char* line) {
  std::lock_guard<std::mutex> guard(g_logLock);
  g_log.emplace_back(line);
}
inline bool Logged(const std::string& text) {
  std::lock_guard<std::mutex> guard(g_logLock);
  for (const std::string& line : g_log) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

struct CallPage {
  EngineCodecs codecs;
  VOICEENGINE engine{};
  bridgetest::External external;
  std::shared_ptr<TestContainer> page;
  SIPTransactionPtr account = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  SIPTransactionPtr call = SIPCreateTransaction(account, SIPTransactionPtr(), SIPTransactionPtr());

  CallPage() {
    engine.Codec = &codecs;
    call->Media.VoiceEngine.Wrapper = &engine;
    std::strcpy(call->To.Address.User, "bob");
    external.Add(u"call", [this](DISPPARAMS*, VARIANT* result) {
      CZELDispatchEx* object = ZELSIPCreateObject(page->Window(), call);
      VariantFromDispatch(result, static_cast<IDispatchEx*>(object));
      object->Release();
      return S_OK;
    });
    page = TestContainer::Create("zelsip-media", "<p></p>", &external);
    ZELSIPRegisterClass();
    ZELRegisterScriptClasses(page);
    page->Eval("var c = window.external.call();");
    SIPSetLogFunction(CollectLog);
  }
  ~CallPage() {
    SIPSetLogFunction(nullptr);
    SIPDestroyTransaction(call);
    SIPDestroyTransaction(account);
    page->Close();
  }
  std::string Eval(const std::string& code) { return page->Eval(code); }
  // The call's codec list as "name/payload/packet size" items.
  std::string Codecs() {
    std::string text;
    for (int i = 0; i < call->Media.CodecCount; ++i) {
      const CodecInst& codec = call->Media.Codecs[i];
      text += std::string(text.empty() ? "" : ",") + codec.plname + "/" + std::to_string(codec.pltype) + "/" +
              std::to_string(codec.pacsize);
    }
    return text;
  }
  std::string Headers(const SIPExtraHeaders& list) {
    std::string text;
    for (const auto& [name, value] : list.Items) text += name + "=" + value + ";";
    return text;
  }
};

}  // namespace zelsiptest
