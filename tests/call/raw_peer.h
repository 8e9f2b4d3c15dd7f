// A bare UDP socket on loopback that plays a SIP peer message by message for the agent's tests.
#pragma once

#include <platform/sockets.h>

#include <atomic>
#include <string>

#include "agent_harness.h"
#include "sip/listener_peers.h"
#include "sip/sip_test_support.h"

struct RawPeer {
  int port = 0;
  SOCKET s = BindLoopback(SOCK_DGRAM, &port);
  ~RawPeer() { closesocket(s); }
  void Send(int to, const std::string& text) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(to));
    sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // A datagram already waiting, without pumping; "" when none.
  std::string Take() const {
    char buffer[8192];
    const ssize_t n = recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  // The next datagram, pumping the agent while waiting; "" after the time.
  std::string Receive(AgentHarness& agent, int milliseconds) const {
    std::string text;
    agent.Pump(
        [&] {
          char buffer[8192];
          const ssize_t n = recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n > 0) text.assign(buffer, static_cast<size_t>(n));
          return n > 0;
        },
        milliseconds);
    return text;
  }
  // The peer's From tag in a call of that Call-ID ("p" and the Call-ID, "@" as ".").
  static std::string Tag(std::string callId) {
    for (char& c : callId) c = c == '@' ? '.' : c;
    return "p" + callId;
  }
  // An INVITE of a branch of its own (the same text sent again is its retransmission): an answered
  // INVITE's key stays with the agent for 64*T1, and a later peer on the same port would otherwise
  // send a "copy" of it.
  std::string Invite(int agentPort, const std::string& callId) const {
    static std::atomic<int> invites{0};
    const std::string branch = "z9hG4bK" + callId + "." + std::to_string(++invites);
    const std::string sdp =
        "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\n"
        "a=rtpmap:0 PCMU/8000\r\n";
    return "INVITE sip:alice@127.0.0.1:" + std::to_string(agentPort) +
           " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port) + ";branch=" + branch +
           "\r\nFrom: <sip:peer@127.0.0.1>;tag=" + Tag(callId) + "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: " + callId +
           "\r\nCSeq: 1 INVITE\r\nContact: <sip:peer@127.0.0.1:" + std::to_string(port) +
           ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  }
};
