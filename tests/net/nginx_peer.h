// nginx (the nginx-light package) as a peer of the network tests and benchmarks: one process on
// 127.0.0.1 serving a fresh folder over three free ports:
//   plain      static files; /redirect/NAME answers 302 to /NAME; /private/ asks for basic
//              credentials (an htpasswd file that the fixture makes with `openssl passwd`);
//              /sub/ serves text files with "hello" replaced by "HELLO", so with no length: chunked;
//              /upload/ stores what is PUT there (up to 256 MB); /sink reads a request's body, drops
//              it and answers "ok"
//   closing    the same files, each connection closed after one response
//   secure     the same files over TLS with a certificate of the test's own authority
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "certificates.h"

namespace zelhttp_test {

class NginxPeer {
 public:
  NginxPeer() = default;
  NginxPeer(const NginxPeer&) = delete;
  NginxPeer& operator=(const NginxPeer&) = delete;
  ~NginxPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
  }

  static bool Available() {
    return std::system("test -x /usr/sbin/nginx && command -v openssl >/dev/null 2>&1") == 0;
  }

  // The credentials that /private/ accepts are user:password.
  bool Start(const std::string& user, const std::string& password) {
    if (!certificates_.Make()) return false;
    char folder[] = "/tmp/zelcc-nginx-XXXXXX";
    if (!mkdtemp(folder)) return false;
    folder_ = folder;
    const std::string make = "cd '" + folder_ + "' && mkdir -p www/private www/sub www/upload temp && "
                             "printf '%s:%s\\n' '" + user + "' \"$(openssl passwd -apr1 '" + password +
                             "')\" > htpasswd";
    if (std::system(make.c_str()) != 0) return false;
    plain_ = FreePort();
    closing_ = FreePort();
    secure_ = FreePort();
    const std::string temp = folder_ + "/temp";
    std::ofstream(folder_ + "/nginx.conf")
        << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << folder_ << "/nginx.pid;\n"
        << "error_log " << folder_ << "/error.log;\nevents { worker_connections 512; }\n"
        << "http {\n  access_log off;\n"
        << "  client_body_temp_path " << temp << "/body;\n  proxy_temp_path " << temp << "/proxy;\n"
        << "  fastcgi_temp_path " << temp << "/fastcgi;\n  uwsgi_temp_path " << temp << "/uwsgi;\n"
        << "  scgi_temp_path " << temp << "/scgi;\n"
        << "  types { text/plain txt; application/octet-stream bin; }\n"
        << "  root " << folder_ << "/www;\n  client_max_body_size 256m;\n  keepalive_requests 100000;\n"
        << "  server {\n    listen 127.0.0.1:" << plain_ << ";\n" << Locations() << "  }\n"
        << "  server {\n    listen 127.0.0.1:" << closing_ << ";\n    keepalive_timeout 0;\n" << Locations() << "  }\n"
        << "  server {\n    listen 127.0.0.1:" << secure_ << " ssl;\n"
        << "    ssl_certificate " << certificates_.Path("here.pem") << ";\n"
        << "    ssl_certificate_key " << certificates_.Path("here.key") << ";\n" << Locations() << "  }\n"
        << "}\n";
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      const std::string config = folder_ + "/nginx.conf", log = folder_ + "/error.log";
      execl("/usr/sbin/nginx", "nginx", "-p", folder_.c_str(), "-e", log.c_str(), "-c", config.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Up within ten seconds, or not at all.
    for (int i = 0; i < 200; ++i) {
      if (Accepts(plain_) && Accepts(closing_) && Accepts(secure_)) return true;
      usleep(50000);
    }
    return false;
  }

  // A file served at "/" + name.
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(folder_ + "/www/" + name, std::ios::binary) << content;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(folder_ + "/www/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(plain_) + path; }
  std::string ClosingUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(closing_) + path;
  }
  std::string SecureUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(secure_) + path;
  }
  std::string Folder(const std::string& name) const { return folder_ + "/" + name; }

 private:
  std::string Locations() const {
    return "    location /redirect/ { rewrite ^/redirect/(.*)$ /$1 redirect; }\n"
           "    location /private/ { auth_basic \"zelcc\"; auth_basic_user_file " + folder_ + "/htpasswd; }\n"
           "    location /sub/ { sub_filter 'hello' 'HELLO'; sub_filter_once off; sub_filter_types text/plain; }\n"
           "    location /upload/ { dav_methods PUT; }\n"
           "    location = /sink { return 200 'ok'; }\n";
  }

  Certificates certificates_;
  std::string folder_;
  pid_t pid_ = -1;
  int plain_ = 0, closing_ = 0, secure_ = 0;
};

}  // namespace zelhttp_test
