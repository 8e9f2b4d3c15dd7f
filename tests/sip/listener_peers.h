// In-test peers on loopback for the listener tests: a registrar (UDP or TCP) that answers REGISTER
// with 200 OK or stays silent, and a name server that answers SRV queries from a table.
#pragma once

#include <platform/sockets.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ReceivedRequest {
  std::string text;
  int sourcePort;
};

class Registrar {
 public:
  // tcp: a listening TCP socket, else UDP. answer: 200 OK to each REGISTER, else silence.
  Registrar(bool tcp, bool answer);
  ~Registrar();
  int port() const { return port_; }
  std::vector<ReceivedRequest> Requests();
  // A forged answer from another socket goes out before each real one.
  void ForgeFirst(bool forge) { forge_ = forge; }

 private:
  void Run();
  void Handle(const std::string& request, SOCKET replyOn, const sockaddr_in& from);
  bool tcp_;
  bool answer_;
  std::atomic<bool> forge_{false};
  SOCKET socket_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

struct SrvAnswer {
  int priority;
  int port;
  std::string target;
};

class NameServer {
 public:
  explicit NameServer(std::map<std::string, std::vector<SrvAnswer>> srv);
  ~NameServer();
  const sockaddr_in& address() const { return address_; }
  std::vector<std::string> Queried();

 private:
  void Run();
  std::map<std::string, std::vector<SrvAnswer>> srv_;
  SOCKET socket_;
  sockaddr_in address_{};
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> queried_;
  std::thread thread_;
};

// The value of the first header line of that name (case ignored), "" when none.
std::string HeaderValue(const std::string& message, const std::string& name);
