/*
 * Checks the text side of HTTP: splitting and completing URLs, reading header, status and request
 * lines, building request heads, and one whole GET over a local socket pair. The tests are largely
 * tables of input and expected result, with edge cases beside them for short buffers, null or
 * missing line ends. Functions that edit their text in place get a writable copy, and what a
 * callee allocates goes back through its matching call, such as CrackURLFree or HeapFreeExt. The
 * tests share no data, but the held keys are global input state, so a fixture resets them.
 */
#include "net/httptext.h"

#include "base/heap.h"
#include "base/lockedlist.h"
#include "browser/dispatchex.h"
#include "browser/returndata.h"

#include <gtest/gtest.h>
#include <platform/oleauto.h>
#include <platform/windowing.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Holds the parts as strings, so a whole split is compared at once. Building it from URLParts
// needs non-null pointers, so an absent part has to come back as an empty string.
struct Parts {
  std::string scheme, slashes, user, host, port, path, query;
  bool operator==(const Parts&) const = default;
};

// Lets gtest print a failed comparison. The bars keep empty parts countable: host:8080 prints as
// [|||host|8080||].
std::ostream& operator<<(std::ostream& out, const Parts& p) {
  return out << '[' << p.scheme << '|' << p.slashes << '|' << p.user << '|' << p.host << '|' << p.port << '|'
             << p.path << '|' << p.query << ']';
}

TEST(CrackURL, SplitsIntoSevenParts) {
  struct Case {
    const char* url;
    Parts parts;
    // Null stands for a text that must come back unchanged.
    const char* textAfter;  // the caller's text is cut at its "?"
  };
  const Case cases[] = {
      {"zel:http://joe:pw@example.org:81/a/b.html?x=1&y=2",
       {"http:", "//", "joe:pw@", "example.org", "81", "/a/b.html", "?x=1&y=2"}, "zel:http://joe:pw@example.org:81/a/b.html"},
      {"example.org/index.html", {"", "", "", "example.org", "", "/index.html", ""}, nullptr},
      {"https://h.example/go?to=http://other.example:8080/x",
       {"https:", "//", "", "h.example", "", "/go", "?to=http://other.example:8080/x"}, "https://h.example/go"},
      {"ZEL:HTTPS:\\\\host\\dir\\f", {"https:", "//", "", "host", "", "\\dir\\f", ""}, nullptr},
      {"host:8080", {"", "", "", "host", "8080", "", ""}, nullptr},
      {"mailto:someone@example.org", {"mailto:", "", "someone@", "example.org", "", "", ""}, nullptr},
      {"http:///only", {"http:", "//", "", "", "", "/only", ""}, nullptr},
      // A colon in the path is not a port.
      {"http://h/at/12:30", {"http:", "//", "", "h", "", "/at/12:30", ""}, nullptr},
      {"gopher://h", {"", "", "", "gopher", "", "//h", ""}, nullptr},
  };
  for (const Case& c : cases) {
    std::string text = c.url;
    URLParts parts;
    ASSERT_TRUE(CrackURL(text.data(), &parts)) << c.url;
    Parts got{parts.scheme, parts.slashes, parts.user, parts.host, parts.port, parts.path, parts.query};
    EXPECT_EQ(c.parts, got) << c.url;
    EXPECT_STREQ(c.textAfter ? c.textAfter : c.url, text.c_str());
    CrackURLFree(&parts);
    EXPECT_EQ(nullptr, parts.host);
  }
}

TEST(CrackURL, RefusesNullAndPartsLongerThanTheirCapacity) {
  URLParts parts;
  EXPECT_FALSE(CrackURL(nullptr, &parts));
  // Each row makes one part too long. Host and port have exactly as many characters as their size,
  // so just the NUL lacks room; user, path and query are one longer still, as they keep their "@",
  // "/" or "?".
  const std::string cases[] = {
      "http://" + std::string(kURLHostSize, 'h') + "/",
      "http://h:" + std::string(kURLPortSize, '8') + "/",
      "http://" + std::string(kURLUserSize, 'u') + "@h/",
      "http://h/" + std::string(kURLPathSize, 'p'),
      "http://h/?" + std::string(kURLQuerySize, 'q'),
  };
  for (const std::string& c : cases) {
    std::string text = c;
    EXPECT_FALSE(CrackURL(text.data(), &parts)) << c.substr(0, 12);
    EXPECT_EQ(nullptr, parts.host);
  }
  // With one character fewer the NUL fits, so this is the longest host accepted.
  std::string longest = "http://" + std::string(kURLHostSize - 1, 'h') + "/";
  ASSERT_TRUE(CrackURL(longest.data(), &parts));
  EXPECT_EQ(kURLHostSize - 1, std::strlen(parts.host));
  CrackURLFree(&parts);
}

TEST(URLText, EscapesSpacesInPlaceWithinCapacity) {
  // Each space grows by two bytes: 7 characters become 11, which with the NUL take 12 of the 16.
  char text[16] = "a b?c d";
  EXPECT_TRUE(EscapeURLInPlace(text, sizeof(text)));
  EXPECT_STREQ("a%20b?c%20d", text);
  char small[10] = "a b c";
  EXPECT_FALSE(EscapeURLInPlace(small, 9));  // "a%20b%20c" needs 10 with its NUL
  EXPECT_STREQ("a b c", small);

}

// Releases Ctrl and Shift before and after a test, so that a held key neither disturbs the first
// case nor leaks into later tests.
class TypedURL : public ::testing::Test {
 protected:
  void SetUp() override { Keys(false, false); }
  void TearDown() override { Keys(false, false); }
  // Completion reads the keys held now (the asynchronous state), which only input changes.
  static void Keys(bool ctrl, bool shift) {
    keybd_event(VK_CONTROL, 0, ctrl ? 0 : KEYEVENTF_KEYUP, 0);
    keybd_event(VK_SHIFT, 0, shift ? 0 : KEYEVENTF_KEYUP, 0);
  }
};

TEST_F(TypedURL, CompletesByHeldKeysAndFlags) {
  struct Case {
    const char* typed;
    bool ctrl, shift;
    DWORD flags;
    const char* completed;
  };
  const Case cases[] = {
      {"word", true, false, 2, "http://www.word.com"},
      {"word", true, true, 2, "http://www.word.com.br"},
      {"word", false, true, 2, "http://www.word.br"},
      {"word", true, false, 0, "http://word"},
      {"word", false, false, 2, "http://word"},
      {" Web.Site ", true, false, 2, "http://Web.Site.com"},
      {"site.com/a", false, true, 2, "http://www.site.com.br/a"},
      {"site.com.br", true, true, 2, "http://www.site.com.br"},
      {"https://x.org/p?q=1", true, false, 2, "https://x.org.com/p?q=1"},
      {"host:8080/p", false, false, 0, "http://host:8080/p"},
      {"u@host", false, false, 0, "http://u@host"},
  };
  for (const Case& c : cases) {
    Keys(c.ctrl, c.shift);
    char address[128];
    std::strcpy(address, c.typed);
    ASSERT_TRUE(CompleteTypedURL(address, sizeof(address), c.flags)) << c.typed;
    EXPECT_STREQ(c.completed, address) << c.typed << " ctrl " << c.ctrl << " shift " << c.shift;
  }
  char tight[12] = "word";
  Keys(true, false);
  EXPECT_FALSE(CompleteTypedURL(tight, sizeof(tight), 2));
  EXPECT_STREQ("word", tight);
}

TEST(HTTPText, GetHeaderValueMatchesWholeNamesAtLineStarts) {
  // The X- line comes first to catch a search that matches the tail of a name. The other lines
  // vary letter case, the space before the colon and the tab after it; the last has no CRLF and so
  // does not count as a header.
  const char* head =
      "HTTP/1.1 200 OK\r\n"
      "X-Content-Length: 99\r\n"
      "content-length : 42\r\n"
      "Content-Type:\ttext/plain; charset=utf-8\r\n"
      "Empty:\r\n"
      "Unterminated: x";
  struct Case {
    const char* name;
    bool found;
    const char* value;
  };
  const Case cases[] = {{"Content-Length", true, "42"}, {"CONTENT-TYPE", true, "text/plain; charset=utf-8"},
                        {"Empty", true, ""},            {"Length", false, ""},
                        {"Type", false, ""},            {"Unterminated", false, ""},
                        {"HTTP/1.1 200 OK", false, ""}, {"", false, ""}};
  for (const Case& c : cases) {
    // Zeroed for each case, so a failed lookup can be checked to have written no text. "Empty"
    // also gives no text, and just the return value tells the two apart.
    char value[64] = {};
    EXPECT_EQ(c.found, GetHeaderValue(head, c.name, value, sizeof(value)) != 0) << c.name;
    EXPECT_STREQ(c.value, value) << c.name;
  }
  char small[3] = {};
  EXPECT_FALSE(GetHeaderValue(head, "Content-Type", small, sizeof(small)));
  // Headers after the blank line belong to the body.
  char value[8] = {};
  EXPECT_FALSE(GetHeaderValue("A: 1\r\n\r\nB: 2\r\n", "B", value, sizeof(value)));
}

TEST(HTTPText, ParsesStatusLines) {
  struct Case {
    const char* text;
    BOOL ok;
    const char* version;
    int status, length;
  };
  // A missing status code is accepted and read as 0. A length that is negative, too large for an
  // int or found behind the blank line also gives 0, without failing the parse. An overlong
  // version or a lower-case "http" does fail it.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", 1, "1.1", 200, 1234},
      {"HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\nContent-Length: 7\r\n", 1, "1.0", 404, 0},
      {"HTTP/2 301\r\ncontent-length:5\r\n\r\n", 1, "2", 301, 5},
      {"HTTP/1.1\r\n", 1, "1.1", 0, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", 1, "1.1", 200, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", 1, "1.1", 200, 0},
      {"HTTP/12345678901234567890 200 OK\r\n", 0, "", 0, 0},
      {"http/1.1 200 OK\r\n", 0, "", 0, 0},
      {"GET / HTTP/1.1\r\n", 0, "", 0, 0},
      {"", 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    HTTPStatusLine line;
    // Filled with a non-zero pattern, so a field the parser forgets to set shows up, on refused
    // lines too.
    std::memset(&line, 0x55, sizeof(line));
    EXPECT_EQ(c.ok, HTTPParseStatusLine(c.text, &line)) << c.text;
    EXPECT_STREQ(c.version, line.version) << c.text;
    EXPECT_EQ(c.status, line.status) << c.text;
    EXPECT_EQ(c.length, line.contentLength) << c.text;
  }
}

TEST(HTTPText, RequestMethodOfHTTP11RequestLines) {
  struct Case {
    const char* text;
    int method;
  };
  // Letter case does not matter here, unlike in status lines, but the version must be 1.1 and its
  // CRLF present. CONNECT gives HTTP_METHOD_NONE even on a well-formed line.
  const Case cases[] = {{"get /x HTTP/1.1\r\n", HTTP_METHOD_GET},      {"get /x HTTP/1.0\r\n", HTTP_METHOD_NONE},
                        {"HEAD / http/1.1\r\n", HTTP_METHOD_HEAD},      {"POST /f HTTP/1.1\r\nA: b\r\n", HTTP_METHOD_POST},
                        {"PUT / HTTP/1.1\r\n", HTTP_METHOD_PUT},        {"DELETE / HTTP/1.1\r\n", HTTP_METHOD_DELETE},
                        {"OPTIONS * HTTP/1.1\r\n", HTTP_METHOD_OPTIONS}, {"PATCH / HTTP/1.1\r\n", HTTP_METHOD_PATCH},
                        {"TRACE / HTTP/1.1\r\n", HTTP_METHOD_TRACE},    {"CONNECT h:1 HTTP/1.1\r\n", HTTP_METHOD_NONE},
                        {"GETX / HTTP/1.1\r\n", HTTP_METHOD_NONE},      {"GET / HTTP/1.1", HTTP_METHOD_NONE},
                        {"HTTP/1.1\r\n", HTTP_METHOD_NONE},             {"", HTTP_METHOD_NONE}};
  for (const Case& c : cases) EXPECT_EQ(c.method, HTTPGetRequestMethod(c.text)) << c.text;
  EXPECT_EQ(HTTP_METHOD_NONE, HTTPGetRequestMethod(nullptr));
}

// Reads a property as a script would, by name to id and then by id to value. The lookup does not
// pass fdexNameEnsure, so asking for a missing name does not create it. Failures come back as
// marker texts that no expected value uses.
std::string PropertyText(IDispatchEx* object, const char16_t* name) {
  BSTR text = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetDispID(text, fdexNameCaseSensitive, &id);
  SysFreeString(text);
  if (FAILED(hr)) return "<none>";
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT out;
  VariantInit(&out);
  if (FAILED(object->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &out, nullptr, nullptr)) || out.vt != VT_BSTR) {
    VariantClear(&out);
    return "<not text>";
  }
  std::string value;
  // A null BSTR counts as empty text. Narrowing unit by unit is enough for the ASCII values used
  // here.
  for (const WCHAR* p = out.bstrVal; p && *p; ++p) value += static_cast<char>(*p);
  VariantClear(&out);
  return value;
}

TEST(HTTPText, HeaderLinesGoToTheListAndTheResultObject) {
  const char* message =
      "GET /x HTTP/1.1\r\n"
      "Host:example.org\r\n"
      " X-Note :  two words \t\r\n"
      "no colon here\r\n"
      "\r\n"
      "Body: not a header\r\n";
  LLRef holder{};
  ASSERT_NE(nullptr, LockedListCreate(&holder));
  LockedList* list = holder.list;
  CZELDispatchEx* result = ZELCreateReturnObject(nullptr, 0, 0, 0xFFFFFFFF, 1);
  EXPECT_TRUE(HTTPParseHeaderLines(TRUE, message, result, list));
  ASSERT_EQ(2, LockedListGetCount(list));
  struct Entry {
    const char* key;
    const char* value;
  };
  // The list keeps the spaces around a name, while the result object has the same header under the
  // trimmed "X-Note". Values are trimmed in both.
  const Entry entries[] = {{"Host", "example.org"}, {" X-Note ", "two words"}};
  for (LONG i = 0; i < 2; ++i) {
    auto* item = static_cast<LLITEM*>(LockedListGetItem(list, i, TRUE));
    ASSERT_NE(nullptr, item);
    EXPECT_STREQ(entries[i].key, reinterpret_cast<const char*>(item->key));
    EXPECT_EQ(std::strlen(entries[i].key) + 1, item->keyLength);
    EXPECT_STREQ(entries[i].value, reinterpret_cast<const char*>(item->value1));
  }
  EXPECT_EQ("example.org", PropertyText(result, u"Host"));
  EXPECT_EQ("two words", PropertyText(result, u"X-Note"));
  EXPECT_EQ("<none>", PropertyText(result, u"Body"));
  result->Release();

  // Without the skip flag the first line counts; without a CRLF nothing does.
  LockedListClear(list, FALSE);
  // The result object may be null, which leaves the list as the one target. "B: 2" has no CRLF, so
  // one entry is expected.
  EXPECT_TRUE(HTTPParseHeaderLines(FALSE, "A: 1\r\nB: 2", nullptr, list));
  EXPECT_EQ(1, LockedListGetCount(list));
  EXPECT_TRUE(HTTPParseHeaderLines(TRUE, "no line end", nullptr, list));
  EXPECT_TRUE(HTTPParseHeaderLines(TRUE, nullptr, nullptr, list));
  EXPECT_EQ(1, LockedListGetCount(list));
  LockedListFree(&holder);
}

TEST(HTTPText, RequestHeadsAreByteExact) {
  // Spaces in the path become underscores and tabs are removed from the header block. The last
  // header has no line end of its own; the builder adds it together with the blank line. The
  // caller owns the returned text.
  char* head = HTTPBuildRequestHead("POST", "/up load/a b", "Host: %s\r\nContent-Length: %d\r\n\tX-T:\tv", "h", 10);
  EXPECT_STREQ("POST /up_load/a_b HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\nX-T:v\r\n\r\n", head);
  HeapFreeExt(head);
  head = HTTPBuildRequestHead("GET", "/", "%s", "");
  EXPECT_STREQ("GET / HTTP/1.1\r\n\r\n\r\n", head);
  HeapFreeExt(head);

  char buffer[8];
  // The formatted text is 9 characters, of which 7 and the NUL fit: tab, "ab", tab, "123". Without
  // the tabs "ab123" is left.
  FormatStripTabs(buffer, sizeof(buffer), "\t%s\t%d", "ab", 12345);
  EXPECT_STREQ("ab123", buffer);  // cut to the buffer, then the tabs go
  std::string big(5000, 'x');
  char large[6000];
  FormatStripTabs(large, sizeof(large), "%s", big.c_str());
  // The buffer would hold all 5000 characters, so the cut at 4096 is a limit of the function
  // itself.
  EXPECT_EQ(4096u, std::strlen(large));
}

TEST(HTTPText, SimpleGetSendsOneRequestAndKeepsTheHead) {
  struct Case {
    const char* reply;
    size_t capacity;
    BOOL ok;
    const char* kept;
  };
  const std::string longHead = "HTTP/1.0 200 OK\r\nX: " + std::string(300, 'y') + "\r\n\r\nbody";
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nServer: t\r\n\r\nbody bytes", 256, 1, "HTTP/1.0 200 OK\r\nServer: t\r\n\r\n"},
      {longHead.c_str(), 1024, 1, nullptr},
      {longHead.c_str(), 64, 0, nullptr},
      {"SSH-2.0-something else entirely and more text than eighty bytes ......................", 256, 1, nullptr},
      {"HTTP/1.0 200 OK\r\nServer: closes", 256, 1, "HTTP/1.0 200 OK\r\nServer: closes"},
  };
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    // The reply is queued before the request is sent, so one thread can play both ends. Shutting
    // down the write side then ends the stream, which the reply without a blank line needs in
    // order to finish.
    ASSERT_EQ(static_cast<ssize_t>(std::strlen(c.reply)), write(pair[1], c.reply, std::strlen(c.reply)));
    shutdown(pair[1], SHUT_WR);
    std::string url = "example.org:8080/a b?q=1";
    URLParts parts;
    ASSERT_TRUE(CrackURL(url.data(), &parts));
    std::string response(c.capacity, '\0');
    EXPECT_EQ(c.ok, HTTPSimpleGet(&parts, pair[0], response.data(), c.capacity)) << c.reply;
    if (c.kept) {
      EXPECT_STREQ(c.kept, response.c_str());
    } else if (c.ok) {
      // The table leaves open how much of these replies is kept, so what was kept must match the
      // start of the reply.
      EXPECT_EQ(0, std::strncmp(response.c_str(), c.reply, std::strlen(response.c_str())));
    }
    char request[512] = {};
    ASSERT_GT(read(pair[1], request, sizeof(request) - 1), 0);
    EXPECT_STREQ("GET http://example.org/a b HTTP/1.0\r\n"
                 "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1 )\r\n\r\n",
                 request);
    CrackURLFree(&parts);
    close(pair[0]);
    close(pair[1]);
  }
  // A failed send is reported.
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  // Closing the far end first is what makes the sends below fail.
  close(pair[1]);
  EXPECT_FALSE(SocketPrintf(pair[0], "%s", "x"));
  EXPECT_FALSE(SocketPrintf(pair[0], "%s", std::string(9000, 'x').c_str()));
  close(pair[0]);
}

}  // namespace
