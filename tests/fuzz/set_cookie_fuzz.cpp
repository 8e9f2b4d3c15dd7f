// Fuzz target: Set-Cookie lines as servers send them, into the cookie jar. The first line is the
// URL of the response, each further line one Set-Cookie text (the first byte of a line chooses
// whether it came over HTTP or from script). After each, the cookies for the URL are read back: a
// stored cookie whose header text is readable never holds a line break. The jar lives in a scratch
// home folder; every input starts from an empty one.
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/scratch_folder.h"
#include "platform/inet_internal.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZELCC_HOME", fuzz::ScratchFolder("set-cookie").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace inet = platform::inet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (size_t at = 0; at <= text.size() && lines.size() < 16;) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  const std::string& url = lines[0];
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const bool fromHttp = (lines[i][0] & 1) != 0;
    inet::SetCookieFrom(url, lines[i].substr(1), fromHttp);
    const std::string header = inet::CookiesFor(url, fromHttp);
    if (header.find_first_of("\r\n") != std::string::npos) __builtin_trap();
  }
  for (const inet::CookieGroup& group : inet::CookieGroups()) inet::DeleteCookieGroup(group.domain, group.path);
  inet::EndCookieSession();
  return 0;
}
