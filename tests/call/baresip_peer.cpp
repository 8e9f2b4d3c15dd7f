/*
 * Runs baresip as a child process and drives it over a loopback TCP control connection. Start
 * picks ports, writes the configuration and account into the private folder, launches the program
 * and connects. After that Command writes requests to the connection, while Poll reads whatever
 * came back and appends the event types to a list that Count searches. Nothing reads in the
 * background, so Count knows only what the last Poll took in.
 */
#include "baresip_peer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace {

// Tests by binding and closing again at once. SO_REUSEADDR is not set, so a port still waiting out
// an old connection counts as taken.
bool TcpPortFree(int port) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<u_short>(port));
  const bool free = s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (s != INVALID_SOCKET) closesocket(s);
  return free;
}

// baresip listens on its SIP port over UDP and TCP both, whichever transport it is to use, and
// for TLS on the next port: a port whose UDP and TCP halves and next TCP port are free. The next
// port is often the local end of a connection closed a moment ago (connections take even ports,
// free UDP ports are often odd), which a listener cannot bind while it waits out its close.
int FreeSipPorts() {
  int port = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    port = PeerFreePort(SOCK_DGRAM);
    // The upper bound keeps port + 1 valid: 65536 would be cut to 0 in the address, and binding
    // port 0 succeeds on any free port.
    if (port > 0 && port < 65535 && TcpPortFree(port) && TcpPortFree(port + 1)) break;
  }
  return port;
}

}  // namespace

// The process is stopped here, before the members go, because folder_ then deletes the directory
// baresip runs in.
BaresipPeer::~BaresipPeer() {
  if (control_ != INVALID_SOCKET) closesocket(control_);
  process_.Stop();
}

bool BaresipPeer::Start(bool tcp, const std::string& microphone) {
  tcp_ = tcp;
  sipPort_ = FreeSipPorts();
  const int controlPort = PeerFreePort(SOCK_STREAM);
  std::string config = PeerFillTemplate(
      "poll_method\tepoll\n"
      "sip_listen\t127.0.0.1:@SIP@\n"
      "call_local_timeout\t120\n"
      "call_max_calls\t4\n"
      "audio_player\taubridge,zelcc@SIP@\n"
      "audio_source\taubridge,zelcc@SIP@\n"
      "audio_alert\taubridge,zelccalert@SIP@\n"
      "module_path\t/usr/lib/baresip/modules\n"
      "module\tg711.so\n"
      "module\taubridge.so\n"
      "module_app\taccount.so\n"
      "module_app\tmenu.so\n"
      "module_app\tctrl_tcp.so\n"
      "ctrl_tcp_listen\t127.0.0.1:@CONTROL@\n",
      {{"SIP", std::to_string(sipPort_)},
       {"CONTROL", std::to_string(controlPort)}});
  if (!microphone.empty()) {
    const size_t source = config.find("audio_source\t");
    // Replaces the line up to its newline, which stays to separate it from the next setting.
    config.replace(source, config.find('\n', source) - source, "audio_source\taufile," + microphone);
    config += "module\taufile.so\nmodule\tsndfile.so\nsnd_path\t" + folder_.path + "\nnet_interface\t127.0.0.1\n";
  }
  const std::string account = std::string("<sip:bob@127.0.0.1") + (tcp ? ";transport=tcp" : "") +
                              ">;regint=0;answermode=" + (microphone.empty() ? "manual" : "auto") + "\n";
  if (!PeerWriteFile(folder_.path + "/config", config) || !PeerWriteFile(folder_.path + "/accounts", account)) {
    return false;
  }
  if (!process_.Start({kBaresip, "-f", folder_.path, "-v"}, folder_.path, folder_.path + "/peer.log")) return false;
  // The connect below is tried once, so the control port must be listening first.
  if (!PeerWaitForPort(SOCK_STREAM, controlPort, 30000)) return false;
  control_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<u_short>(controlPort));
  return control_ != INVALID_SOCKET && connect(control_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
         PeerWaitForPort(tcp ? SOCK_STREAM : SOCK_DGRAM, sipPort_, 30000);
}

std::string BaresipPeer::Uri() const {
  return "sip:bob@127.0.0.1:" + std::to_string(sipPort_) + (tcp_ ? ";transport=tcp" : "");
}

bool BaresipPeer::Command(const std::string& command, const std::string& params) {
  std::string json = "{\"command\":\"" + command + "\"";
  if (!params.empty()) json += ",\"params\":\"" + params + "\"";
  json += ",\"token\":\"zelcc\"}";
  // The length counts the JSON alone, without colon and comma: "hangup" with no parameters gives
  // 36 bytes, sent as "36:{...},".
  const std::string netstring = std::to_string(json.size()) + ":" + json + ",";
  return send(control_, netstring.data(), netstring.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(netstring.size());
}

void BaresipPeer::Poll() {
  char chunk[8192];
  for (;;) {
    const ssize_t n = recv(control_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) break;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  // Netstrings: "<length>:<json>,".
  for (;;) {
    const size_t colon = buffer_.find(':');
    if (colon == std::string::npos) return;
    const size_t length = std::strtoul(buffer_.c_str(), nullptr, 10);
    // An incomplete message stays in buffer_ for a later Poll. With length 36 the colon is at
    // index 2, so 2 + 1 + 36 + 1 = 40 bytes are needed.
    if (buffer_.size() < colon + 1 + length + 1) return;
    const std::string json = buffer_.substr(colon + 1, length);
    buffer_.erase(0, colon + 1 + length + 1);
    const std::string key = "\"type\":\"";
    const size_t at = json.find(key);
    // Replies to commands arrive on the same connection and are dropped here.
    if (json.find("\"event\":true") != std::string::npos && at != std::string::npos) {
      events_.push_back(json.substr(at + key.size(), json.find('"', at + key.size()) - at - key.size()));
    }
  }
}

// The count runs from the start, as events_ is not cleared: waiting for a second call's event
// means asking for 2.
int BaresipPeer::Count(const std::string& type) const {
  return static_cast<int>(std::count(events_.begin(), events_.end(), type));
}
