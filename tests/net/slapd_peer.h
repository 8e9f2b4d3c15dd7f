// slapd (OpenLDAP's server, the slapd package) as the contact tests' directory: one process on
// 127.0.0.1 and a free port, over a fresh folder holding its configuration, a small schema of the
// test's own (ipPhone, wWWHomePage, userAccountControl: attributes the stock schemas lack, under the
// documentation number 32473) and an mdb database loaded with slapadd; with certificates it also
// speaks TLS (StartTLS, and ldaps on a second port) with the test authority's "here" certificate.
// The folder is removed and the server stopped with the object.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "certificates.h"

namespace ldap_test {

inline constexpr const char* kSuffix = "dc=zelcc,dc=test";
inline constexpr const char* kAdmin = "cn=admin,dc=zelcc,dc=test";
inline constexpr const char* kAdminPassword = "secret";

class SlapdPeer {
 public:
  SlapdPeer() = default;
  SlapdPeer(const SlapdPeer&) = delete;
  SlapdPeer& operator=(const SlapdPeer&) = delete;
  ~SlapdPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
  }

  static bool Available() {
    return std::system("test -x /usr/sbin/slapd && test -x /usr/sbin/slapadd && command -v ldapsearch >/dev/null") == 0;
  }

  // Loads the entries (LDIF, below the suffix and its "ou=people") and starts the server.
  bool Start(const std::string& entries, const zelhttp_test::Certificates* tls = nullptr) {
    char folder[] = "/tmp/zelcc-slapd-XXXXXX";
    if (!mkdtemp(folder)) return false;
    folder_ = folder;
    std::ofstream(folder_ + "/zelcc.schema")
        << "attributetype ( 1.3.6.1.4.1.32473.1.1 NAME 'ipPhone' EQUALITY caseIgnoreMatch\n"
           "  SUBSTR caseIgnoreSubstringsMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
           "attributetype ( 1.3.6.1.4.1.32473.1.2 NAME 'wWWHomePage' EQUALITY caseIgnoreMatch\n"
           "  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
           "attributetype ( 1.3.6.1.4.1.32473.1.3 NAME 'userAccountControl' EQUALITY integerMatch\n"
           "  SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 )\n"
           "objectclass ( 1.3.6.1.4.1.32473.2.1 NAME 'zelccContact' AUXILIARY\n"
           "  MAY ( ipPhone $ wWWHomePage $ userAccountControl $ info ) )\n";
    std::string security;
    if (tls) {
      security = "TLSCACertificateFile " + tls->Path("ca.pem") + "\nTLSCertificateFile " + tls->Path("here.pem") +
                 "\nTLSCertificateKeyFile " + tls->Path("here.key") + "\n";
    }
    std::ofstream(folder_ + "/slapd.conf")
        << security << "include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n"
        << "include /etc/ldap/schema/inetorgperson.schema\ninclude " << folder_ << "/zelcc.schema\n"
        << "pidfile " << folder_ << "/slapd.pid\nmodulepath /usr/lib/ldap\nmoduleload back_mdb\n"
        << "sizelimit unlimited\n"
        << "database mdb\nsuffix \"" << kSuffix << "\"\nrootdn \"" << kAdmin << "\"\nrootpw " << kAdminPassword
        << "\ndirectory " << folder_ << "/data\nmaxsize 268435456\n";
    std::ofstream(folder_ + "/data.ldif") << "dn: " << kSuffix << "\nobjectClass: dcObject\nobjectClass: organization\n"
                                          << "o: zelcc\ndc: zelcc\n\n"
                                          << "dn: ou=people," << kSuffix
                                          << "\nobjectClass: organizationalUnit\nou: people\n\n"
                                          << entries;
    const std::string load = "cd '" + folder_ + "' && mkdir data && slapadd -q -f slapd.conf -l data.ldif >load.log 2>&1";
    if (std::system(load.c_str()) != 0) return false;
    port_ = zelhttp_test::FreePort();
    if (tls) tlsPort_ = zelhttp_test::FreePort();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      std::string url = "ldap://127.0.0.1:" + std::to_string(port_) + "/";
      if (tlsPort_) url += " ldaps://127.0.0.1:" + std::to_string(tlsPort_) + "/";
      const std::string config = folder_ + "/slapd.conf";
      freopen((folder_ + "/slapd.log").c_str(), "w", stderr);
      execl("/usr/sbin/slapd", "slapd", "-f", config.c_str(), "-h", url.c_str(), "-d", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      if (zelhttp_test::Accepts(port_) && (!tlsPort_ || zelhttp_test::Accepts(tlsPort_))) return true;
      usleep(50000);
    }
    return false;
  }

  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  std::string Folder(const std::string& name) const { return folder_ + "/" + name; }
  std::string Url() const { return "ldap://127.0.0.1:" + std::to_string(port_); }

  // The distinguished names ldapsearch finds for the filter below the suffix, one a line.
  std::string Search(const std::string& filter) const {
    const std::string command = "ldapsearch -x -LLL -o ldif-wrap=no -H " + Url() + " -b '" + kSuffix + "' '" + filter +
                                "' dn 2>/dev/null | grep '^dn:' | sort";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[512];
      while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
      pclose(pipe);
    }
    return out;
  }

 private:
  std::string folder_;
  pid_t pid_ = -1;
  int port_ = 0;
  int tlsPort_ = 0;
};

}  // namespace ldap_test
