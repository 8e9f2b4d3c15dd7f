// The parts of an absolute URL as page script reads and writes them on location and on links
// (protocol, host, hostname, port, pathname, search, hash). zel: URLs have no host: their parts
// are the scheme and the path.
#pragma once

#include "html/dispatch.h"

namespace html {

struct UrlParts {
  Text scheme;             // lower case, without its colon; empty when the text names no scheme
  bool authority = false;  // "//" follows the scheme
  Text userinfo;           // "user:password@" as written, with its '@'
  Text hostname;           // lower case
  Text port;               // empty when none is given or it is the scheme's default
  Text path;
  bool hasQuery = false;
  Text query;  // without its '?'
  bool hasFragment = false;
  Text fragment;  // without its '#'

  Text protocol() const { return scheme.empty() ? Text() : scheme + u":"; }
  Text host() const { return port.empty() ? hostname : hostname + u":" + port; }
  Text search() const { return query.empty() ? Text() : u"?" + query; }
  Text hash() const { return fragment.empty() ? Text() : u"#" + fragment; }
};

// Splits an absolute URL; a text without a scheme is all path.
UrlParts SplitUrl(TextView url);
// The URL the parts make ("http://h:81/p?q#f").
Text JoinUrl(const UrlParts& parts);
// Sets one part (a member name: "protocol", "host", "hostname", "port", "pathname", "search" or
// "hash") as the URL's setters do: a value that cannot be that part leaves the URL as it was.
// Answers false when `member` names none of them.
bool SetUrlPart(UrlParts* parts, uint32_t member, TextView value);
// Reads one part by member name into `out`; false when `member` names none of them.
bool GetUrlPart(const UrlParts& parts, uint32_t member, Text* out);

}  // namespace html
