// What the real-peer tests of the user agent share: the scenario folder, a private folder for each
// peer's files and log, and sipp's command line.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "sip/peer/peer_process.h"
#include "test_tree.h"

inline constexpr char kSipp[] = "/usr/bin/sipp";
inline constexpr char kKamailio[] = "/usr/sbin/kamailio";

inline std::string Scenario(const char* name) {
  return test_tree::Source("tests/call/scenarios/") + name;
}

struct PeerFolder {
  std::string path = PeerTempFolder();
  ~PeerFolder() { PeerRemoveFolder(path); }
  std::string Log() const { return PeerReadFile(path + "/peer.log"); }
};

// sipp running one call of the scenario on 127.0.0.1:port; `target` (host:port) for a caller.
inline std::vector<std::string> SippArguments(const std::string& scenario, int port, bool tcp,
                                              const std::string& target = "") {
  std::vector<std::string> args = {kSipp, "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(port), "-m", "1",
                                   "-t", tcp ? "t1" : "u1", "-nostdin", "-timeout", "40s", "-timeout_error"};
  if (!target.empty()) args.push_back(target);
  return args;
}

// sipp's exit status when it could not bind a socket (its -2).
inline constexpr int kSippBindFailed = 254;

// Starts sipp with `arguments(port)` on a port PeerFreePort picks and waits until sipp itself holds
// that port. A port another program took between the pick and sipp's bind (tests beside this one
// pick from the same range) makes sipp end with kSippBindFailed; the start then tries another port,
// up to 10 times. `prepare(port)`, run before each try, sets up what must know the port before sipp
// runs (the agent a caller sends to, told the port as its server); false from it ends the start.
// The port sipp holds, or the one it ended on for another reason (its status tells the test); 0 when
// it could not start.
inline int StartSippOnFreePort(PeerProcess& sipp, const PeerFolder& folder, int type,
                               const std::function<std::vector<std::string>(int port)>& arguments,
                               const std::function<bool(int port)>& prepare = nullptr) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int port = PeerFreePort(type);
    if (port == 0 || (prepare && !prepare(port))) return 0;
    if (!sipp.Start(arguments(port), folder.path, folder.path + "/peer.log")) return 0;
    if (PeerWaitForPortOf(sipp.Pid(), type, port, 30000)) return port;
    const int status = sipp.Wait(0);
    if (status == -1000) return 0;  // still running, and never bound the port
    if (status != kSippBindFailed) return port;
  }
  return 0;
}

// The sent messages whose first line starts with `start`, each once: a retransmission is the same
// text (Timer A or E sends a request again when its answer was read late on a loaded machine, and a
// 2xx that came again is acknowledged by the same ACK).
inline std::vector<std::string> SentStarting(const AgentHarness& agent, const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& text : agent.Sent()) {
    if (text.rfind(start, 0) == 0 && std::find(found.begin(), found.end(), text) == found.end()) found.push_back(text);
  }
  return found;
}

// The events' names after the first `from`.
inline std::vector<std::string> After(const std::vector<std::string>& names, size_t from) {
  return std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(std::min(from, names.size())),
                                  names.end());
}

// Pumps the agent until the peer program ended; its exit status, -1000 when it did not end in time.
inline int WaitForExit(AgentHarness& agent, PeerProcess& peer, int timeoutMs) {
  int status = -1000;
  agent.Pump(
      [&] {
        status = peer.Wait(0);
        return status != -1000;
      },
      timeoutMs);
  agent.Idle(100);  // what the agent still has to answer or end
  return status;
}
