// URL parts for location and links (see url_parts.h).
#include "html/url_parts.h"

#include "html/parser.h"

namespace html {
namespace {

// Schemes whose URLs always have a host and a path that starts with '/'.
bool IsSpecial(TextView scheme) {
  return scheme == u"http" || scheme == u"https" || scheme == u"ftp" || scheme == u"ws" || scheme == u"wss" ||
         scheme == u"file";
}

TextView DefaultPort(TextView scheme) {
  if (scheme == u"http" || scheme == u"ws") return u"80";
  if (scheme == u"https" || scheme == u"wss") return u"443";
  if (scheme == u"ftp") return u"21";
  return u"";
}

bool IsAlpha(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// Length of a scheme at the start of `text` (letters, digits, '+', '-', '.' after a letter, then
// ':'), or 0.
size_t SchemeLength(TextView text) {
  if (text.empty() || !IsAlpha(text[0])) return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u':') return i;
    if (!IsAlpha(c) && !IsDigit(c) && c != u'+' && c != u'-' && c != u'.') return 0;
  }
  return 0;
}

// Percent-encodes what may not stand in a part: controls, space, what `extra` lists, and every
// character beyond ASCII (as its UTF-8 bytes).
Text Encode(TextView text, TextView extra) {
  Text out;
  static const char kHex[] = "0123456789ABCDEF";
  auto byte = [&](unsigned char b) {
    out += u'%';
    out += static_cast<char16_t>(kHex[b >> 4]);
    out += static_cast<char16_t>(kHex[b & 15]);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c > 0x7E) {
      // One code point (a surrogate pair together) as UTF-8.
      size_t n = (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) ? 2 : 1;
      for (unsigned char b : ToUtf8(text.substr(i, n))) byte(b);
      i += n - 1;
    } else if (c <= 0x20 || extra.find(c) != TextView::npos) {
      byte(static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// Splits "host[:port]" (an IPv6 host in brackets); false when the port is not a number.
bool SplitHost(TextView text, Text* hostname, Text* port, bool* hasPort) {
  size_t colon = TextView::npos;
  if (!text.empty() && text[0] == u'[') {
    const size_t close = text.find(u']');
    if (close != TextView::npos && close + 1 < text.size() && text[close + 1] == u':') colon = close + 1;
  } else {
    colon = text.rfind(u':');
  }
  *hostname = LowerAscii(text.substr(0, colon));
  *hasPort = colon != TextView::npos;
  *port = *hasPort ? Text(text.substr(colon + 1)) : Text();
  for (char16_t c : *port)
    if (!IsDigit(c)) return false;
  return true;
}

// A port as the URL keeps it: without leading zeros, empty for the scheme's default.
Text NormalPort(const Text& scheme, Text port) {
  while (port.size() > 1 && port[0] == u'0') port.erase(0, 1);
  return port == DefaultPort(scheme) ? Text() : port;
}

}  // namespace

UrlParts SplitUrl(TextView url) {
  UrlParts parts;
  TextView rest = url;
  if (const size_t length = SchemeLength(rest)) {
    parts.scheme = LowerAscii(rest.substr(0, length));
    rest.remove_prefix(length + 1);
  }
  if (const size_t hash = rest.find(u'#'); hash != TextView::npos) {
    parts.hasFragment = true;
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const size_t query = rest.find(u'?'); query != TextView::npos) {
    parts.hasQuery = true;
    parts.query = rest.substr(query + 1);
    rest = rest.substr(0, query);
  }
  if (!parts.scheme.empty() && rest.substr(0, 2) == u"//") {
    parts.authority = true;
    rest.remove_prefix(2);
    const size_t end = rest.find(u'/');
    TextView authority = rest.substr(0, end);
    rest = end == TextView::npos ? TextView() : rest.substr(end);
    if (const size_t at = authority.rfind(u'@'); at != TextView::npos) {
      parts.userinfo = authority.substr(0, at + 1);
      authority.remove_prefix(at + 1);
    }
    bool hasPort = false;
    SplitHost(authority, &parts.hostname, &parts.port, &hasPort);
    parts.port = NormalPort(parts.scheme, parts.port);
  }
  parts.path = rest;
  if (parts.authority && parts.path.empty() && IsSpecial(parts.scheme)) parts.path = u"/";
  return parts;
}

Text JoinUrl(const UrlParts& parts) {
  Text out = parts.protocol();
  if (parts.authority) out += u"//" + parts.userinfo + parts.host();
  out += parts.path;
  if (parts.hasQuery) out += u"?" + parts.query;
  if (parts.hasFragment) out += u"#" + parts.fragment;
  return out;
}

bool GetUrlPart(const UrlParts& parts, uint32_t member, Text* out) {
  switch (member) {
    case H("protocol"):
      *out = parts.protocol();
      return true;
    case H("host"):
      *out = parts.host();
      return true;
    case H("hostname"):
      *out = parts.hostname;
      return true;
    case H("port"):
      *out = parts.port;
      return true;
    case H("pathname"):
      *out = parts.path;
      return true;
    case H("search"):
      *out = parts.search();
      return true;
    case H("hash"):
      *out = parts.hash();
      return true;
    default:
      return false;
  }
}

bool SetUrlPart(UrlParts* parts, uint32_t member, TextView value) {
  // A path that does not start with '/' after a scheme without a host ("mailto:x", "javascript:")
  // is one opaque text: it has no host, port or path to set.
  const bool opaque = !parts->authority && !parts->scheme.empty() && (parts->path.empty() || parts->path[0] != u'/');
  switch (member) {
    case H("protocol"): {
      const size_t colon = value.find(u':');
      const Text scheme = LowerAscii(value.substr(0, colon));
      if (scheme.empty() || SchemeLength(scheme + u":") != scheme.size()) return true;
      // A scheme with hosts cannot become one without, nor the other way round.
      if (IsSpecial(scheme) != IsSpecial(parts->scheme)) return true;
      parts->scheme = scheme;
      parts->port = NormalPort(scheme, parts->port);
      return true;
    }
    case H("host"):
    case H("hostname"): {
      if (opaque || !parts->authority) return true;
      TextView text = value.substr(0, value.find_first_of(u"/?#\\"));
      Text hostname, port;
      bool hasPort = false;
      if (member == H("hostname")) {
        hostname = LowerAscii(text);
      } else if (!SplitHost(text, &hostname, &port, &hasPort)) {
        return true;
      }
      if (hostname.empty() && IsSpecial(parts->scheme)) return true;
      parts->hostname = Encode(hostname, u"");
      if (hasPort && !port.empty()) parts->port = NormalPort(parts->scheme, port);
      return true;
    }
    case H("port"): {
      if (!parts->authority || parts->hostname.empty() || parts->scheme == u"file") return true;
      size_t digits = 0;
      while (digits < value.size() && IsDigit(value[digits])) ++digits;
      if (value.empty()) {
        parts->port.clear();
      } else if (digits > 0) {
        parts->port = NormalPort(parts->scheme, Text(value.substr(0, digits)));
      }
      return true;
    }
    case H("pathname"): {
      if (opaque) return true;
      Text path = Encode(value, u"\"#<>?`{}");
      if (IsSpecial(parts->scheme)) {
        for (char16_t& c : path)
          if (c == u'\\') c = u'/';
      }
      if ((parts->authority || IsSpecial(parts->scheme)) && (path.empty() || path[0] != u'/')) path = u"/" + path;
      parts->path = path;
      return true;
    }
    case H("search"): {
      // "" drops the query; "?" leaves an empty one.
      parts->hasQuery = !value.empty();
      if (!value.empty() && value[0] == u'?') value.remove_prefix(1);
      parts->query = Encode(value, IsSpecial(parts->scheme) ? u"\"#<>'" : u"\"#<>");
      return true;
    }
    case H("hash"): {
      parts->hasFragment = !value.empty();
      if (!value.empty() && value[0] == u'#') value.remove_prefix(1);
      parts->fragment = Encode(value, u"\"<>`");
      return true;
    }
    default:
      return false;
  }
}

}  // namespace html
