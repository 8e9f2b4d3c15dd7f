// Peers of the network tests on 127.0.0.1: free ports, and certificates made with `openssl` for
// the test (an authority no system trusts, server certificates it signed and a client PFX).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "free_port.h"

namespace zelhttp_test {

using test_ports::FreePort;

inline bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(s);
  return ok;
}

// An authority of the test's own (no system trusts it), two server certificates it signed (one for
// 127.0.0.1, one for another name), and a client certificate in a PFX file with the password
// "s3cret" that also carries the authority.
class Certificates {
 public:
  static bool Available() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

  bool Make() {
    char folder[] = "/tmp/zelcc-tls-XXXXXX";
    if (!mkdtemp(folder)) return false;
    folder_ = folder;
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string script =
        "cd '" + folder_ + "' && exec >/dev/null 2>&1 && "
        "openssl req -x509" + key + " -days 2 -subj '/CN=Test Authority' -keyout ca.key -out ca.pem"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > here.ext && "
        "printf 'subjectAltName=DNS:elsewhere.test\\n' > elsewhere.ext && "
        "for name in here elsewhere client; do "
        "  openssl req" + key + " -subj \"/CN=zelcc $name\" -keyout $name.key -out $name.csr || exit 1; "
        "  ext=; [ -f $name.ext ] && ext=\"-extfile $name.ext\"; "
        "  openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 $ext -out $name.pem || exit 1; "
        "done && "
        "openssl pkcs12 -export -in client.pem -inkey client.key -certfile ca.pem -passout pass:s3cret -out client.pfx";
    return std::system(script.c_str()) == 0;
  }
  ~Certificates() {
    if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string folder_;
};

}  // namespace zelhttp_test
