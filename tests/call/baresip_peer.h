// baresip as a phone on loopback: a configuration of its own in a private folder (no audio device:
// the audio bridge module, G.711 only, no registration), its control socket (ctrl_tcp: netstring
// JSON commands "dial", "accept", "hold", "resume", "hangup") and the events it reports.
#pragma once

#include <platform/sockets.h>

#include <string>
#include <vector>

#include "call_peer_support.h"

inline constexpr char kBaresip[] = "/usr/bin/baresip";

class BaresipPeer {
 public:
  BaresipPeer() = default;
  BaresipPeer(const BaresipPeer&) = delete;
  BaresipPeer& operator=(const BaresipPeer&) = delete;
  ~BaresipPeer();

  // Starts baresip as sip:bob@127.0.0.1 on a free port of the transport; false on failure. With a
  // microphone file it plays that WAV file into its calls, records what it hears (files
  // "*-dec.wav" in Folder()) and answers calls by itself.
  bool Start(bool tcp, const std::string& microphone = "");
  const std::string& Folder() const { return folder_.path; }
  int SipPort() const { return sipPort_; }
  // "sip:bob@127.0.0.1:port" with ";transport=tcp" over TCP.
  std::string Uri() const;
  // Sends a command; its parameters may be empty.
  bool Command(const std::string& command, const std::string& params = "");
  // Takes the events that have arrived, without waiting.
  void Poll();
  // Events of that type seen so far.
  int Count(const std::string& type) const;
  std::string Log() const { return folder_.Log(); }

 private:
  PeerFolder folder_;
  PeerProcess process_;
  SOCKET control_ = INVALID_SOCKET;
  int sipPort_ = 0;
  bool tcp_ = false;
  std::string buffer_;
  std::vector<std::string> events_;  // event types in order
};

// Pumps the agent until baresip reported the event `count` times (at most 8 s).
inline bool WaitPeer(AgentHarness& agent, BaresipPeer& peer, const std::string& type, int count) {
  return agent.Pump(
      [&] {
        peer.Poll();
        return peer.Count(type) >= count;
      },
      8000);
}
