// Starting and stopping an independent SIP program (sipp, kamailio) as a loopback peer, with every
// wait bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

bool PeerProgramInstalled(const std::string& path);
// A port that is free on 127.0.0.1 for the socket type (SOCK_DGRAM or SOCK_STREAM) at the time asked.
int PeerFreePort(int type);
// An even port P with P and P + 1 both free for UDP on 127.0.0.1 at the time asked (for RTP and RTCP).
int PeerFreePortPair();
// A new private folder under the system's temporary folder; removed by PeerRemoveFolder.
std::string PeerTempFolder();
void PeerRemoveFolder(const std::string& folder);
std::string PeerReadFile(const std::string& path);
bool PeerWriteFile(const std::string& path, const std::string& text);
// Replaces every "@NAME@" of the table in the text.
std::string PeerFillTemplate(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

// In a child just forked by a test, before its exec: the child is sent SIGTERM when the test's
// thread that forked it ends, a test ended by ctest's time limit included, so that no peer outlives
// its test holding ports. SIGTERM, not SIGKILL: kamailio ends its worker processes on SIGTERM, while
// a SIGKILL of its main process leaves them running and bound. `parent` is the test's pid read
// before the fork; a test that died before the request took hold is seen in getppid(), and the child
// ends at once. Async-signal-safe.
void PeerEndWithParent(pid_t parent);

class PeerProcess {
 public:
  PeerProcess() = default;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { Stop(); }

  // Runs argv[0] with its output (stdout and stderr) written to `logPath`, in `folder`; the program
  // ends with the test (PeerEndWithParent).
  bool Start(const std::vector<std::string>& argv, const std::string& folder, const std::string& logPath);
  // The exit status once the program ended within the time; -1000 on time-out (it keeps running).
  int Wait(int timeoutMs);
  // Terminates the program (SIGTERM, SIGKILL after 2 s) unless it ended already.
  void Stop();
  bool Running();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1000;
};

// Starts kamailio with the configuration text (written into the folder) and waits until it listens
// on the UDP port, with that much shared memory; its output goes to folder/peer.log. False when it
// did not come up.
bool PeerStartKamailio(PeerProcess* kamailio, const std::string& folder, const std::string& config, int port,
                       int sharedMegabytes = 16);

// Waits until something listens on 127.0.0.1:port for the socket type (a bound UDP port is seen
// through /proc/net/udp); false after the time.
bool PeerWaitForPort(int type, int port, int timeoutMs);

// Waits until the running program itself holds a socket of the type bound to the port (on any
// address; a TCP socket once it listens). Unlike a trial bind, looking does not take the port from
// under a program that is about to bind it, and a port that another process took meanwhile does not
// count. False once the program ended, or after the time.
bool PeerWaitForPortOf(pid_t program, int type, int port, int timeoutMs);
