// The page HTTP server's reading of requests: heads with either line end, bodies by length or
// chunked, and what is refused; each request read whole and byte by byte.
#include <gtest/gtest.h>

#include <string>

#include "net/httpserver_request.h"

using namespace httpserver_request;
using namespace std::string_literals;

namespace {

// Stops at the first result other than kMore, so bytes behind a finished or refused request are
// not offered. The space is asked for again before each byte, so no pointer is kept across
// Arrived. Input that runs out early gives kMore.
ReadResult ByteByByte(const std::string& input, RequestReader* reader) {
  ReadResult read = ReadResult::kMore;
  for (size_t at = 0; at < input.size() && read == ReadResult::kMore; ++at) {
    size_t room = 0;
    char* space = reader->Space(&room);
    // No row of the table expects kGone, so a reader that wants more but offers no room fails its
    // case instead of being written out of bounds.
    if (room == 0) return ReadResult::kGone;  // the reader asked for nothing
    *space = input[at];
    read = reader->Arrived(1);
  }
  return read;
}

const char* Name(ReadResult read) {
  switch (read) {
    case ReadResult::kOk: return "ok";
    case ReadResult::kHeadTooLarge: return "431";
    // Three causes share one status, so the table cannot tell them apart. The test also compares
    // the raw values, which makes both ways of feeding agree on the cause.
    case ReadResult::kBadHead:
    case ReadResult::kBadLength:
    case ReadResult::kBadFraming: return "400";
    case ReadResult::kUnknownCoding: return "501";
    case ReadResult::kBodyTooLarge: return "413";
    case ReadResult::kMore: return "more";
    default: return "other";
  }
}

TEST(HTTPServerRequest, HeadsAndBodiesReadWholeAndByteByByte) {
  // Ends after a header line, not after the blank one, so a case can add headers and must close
  // the head itself. The chunked string below is closed already and takes body bytes next.
  const std::string post = "POST /p HTTP/1.1\r\nHost: x\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* rule;
    // Rows holding a NUL use the s suffix, which keeps the literal's full length. Without it the
    // conversion would stop at the first NUL and drop the rest of the row.
    std::string input;
    const char* result;
    std::string head;  // empty: the input's own head
    std::string body;
  } cases[] = {
      {"a plain head", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "ok", "", ""},
      {"bare line feeds read as CRLF", "GET / HTTP/1.1\nHost: x\nA: b\r\n\n", "ok",
       "GET / HTTP/1.1\r\nHost: x\r\nA: b\r\n\r\n", ""},
      {"blank lines before the request line are skipped", "\r\n\nGET / HTTP/1.1\r\n\r\n", "ok",
       "GET / HTTP/1.1\r\n\r\n", ""},
      {"a body of its length, what follows it not the page's",
       post + "Content-Length: 5\r\n\r\na\0b\xff\0GET / HTTP/1.1\r\n\r\n"s, "ok", post + "Content-Length: 5\r\n\r\n",
       "a\0b\xff\0"s},
      {"chunks decoded", chunked + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "ok", chunked, "hello world"},
      {"extensions, trailers, upper-case and zero-led sizes, bare LF framing",
       chunked + "0005 ; a=b;c=\"d e\"\r\nhe\0lo\n000A\r\n0123456789\r\n0;last\r\nX-Sum: 1\r\nY: 2\n\r\n"s, "ok", chunked,
       "he\0lo0123456789"s},
      {"the coding's name in any case", post + "Transfer-Encoding: Chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", "ok",
       post + "Transfer-Encoding: Chunked\r\n\r\n", "x"},
      {"no last chunk yet", chunked + "5\r\nhello\r\n", "more", "", ""},
      {"no blank line after the last chunk yet", chunked + "0\r\nX: 1\r\n", "more", "", ""},
      {"a NUL in the head", "GET /\0 HTTP/1.1\r\n\r\n"s, "400", "", ""},
      {"a length that is no number", post + "Content-Length: 1x\r\n\r\n", "400", "", ""},
      {"two lengths that differ", post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", "400", "", ""},
      {"a length beside chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "400", "", ""},
      {"chunked from an HTTP/1.0 client", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400", "", ""},
      {"chunked not last", post + "Transfer-Encoding: chunked, gzip\r\n\r\n", "400", "", ""},
      {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", "400", "", ""},
      {"no chunked at all", post + "Transfer-Encoding: gzip\r\n\r\n", "400", "", ""},
      {"another coding before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", "501", "", ""},
      {"a size that is no number", chunked + "x\r\n", "400", "", ""},
      {"an empty size line", chunked + "\r\n", "400", "", ""},
      {"a size with something else after it", chunked + "5 x\r\nhello\r\n0\r\n\r\n", "400", "", ""},
      {"a control byte in an extension", chunked + "5;a\x01\r\nhello\r\n0\r\n\r\n", "400", "", ""},
      {"a NUL in a size line", chunked + "5\0\r\nhello\r\n"s, "400", "", ""},
      {"data longer than its size", chunked + "5\r\nhelloX\r\n0\r\n\r\n", "400", "", ""},
      {"a size line without end", chunked + "5;" + std::string(5000, 'e'), "400", "", ""},
      {"a size past the limit", chunked + "401\r\n", "413", "", ""},
      {"a size that would overflow", chunked + "fffffffffffffffffffffffff1\r\n", "413", "", ""},
      {"chunks that add up past the limit", chunked + "200\r\n" + std::string(512, 'a') + "\r\n201\r\n", "413", "", ""},
      {"a length past the limit", post + "Content-Length: 1025\r\n\r\n", "413", "", ""},
      {"a head past 64 KiB", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "431", "", ""},
      {"trailers past 64 KiB", chunked + "0\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "431", "", ""},
  };
  ZELHTTPServerLimits limits;
  // The rows are built around this number. Chunk sizes are hexadecimal, so 401 is 1025, one past
  // it, and 200 plus 201 is 512 + 513 = 1025, refused at the second size line before its data
  // comes.
  limits.bodyLimit = 1024;
  for (const auto& c : cases) {
    RequestReader whole(limits), bytes(limits);
    const ReadResult read = whole.Add(c.input.data(), c.input.size());
    EXPECT_STREQ(c.result, Name(read)) << c.rule;
    EXPECT_EQ(read, ByteByByte(c.input, &bytes)) << c.rule;
    if (read != ReadResult::kOk) continue;
    // A row without a head of its own expects its input up to and including the first CRLF CRLF.
    // It must contain one: npos + 4 wraps round to 3 and would leave a three-byte head.
    const std::string head = c.head.empty() ? c.input.substr(0, c.input.find("\r\n\r\n") + 4) : c.head;
    EXPECT_EQ(head, whole.Head()) << c.rule;
    EXPECT_EQ(c.body, whole.Body()) << c.rule;
    EXPECT_EQ(head, bytes.Head()) << c.rule;
    EXPECT_EQ(c.body, bytes.Body()) << c.rule;
  }
}

// A receive never takes more than a body of known length still needs, and chunk framing already
// read does not stay in memory: a body of many chunks with long extensions costs its own size.
TEST(HTTPServerRequest, ReceivesStayWithinWhatTheRequestNeeds) {
  ZELHTTPServerLimits limits;
  RequestReader sized(limits);
  const std::string head = "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
  ASSERT_EQ(ReadResult::kMore, sized.Add(head.data(), head.size()));
  size_t room = 0;
  // Nothing is written to this space; the next bytes come through Add, which looks after its own
  // room.
  sized.Space(&room);
  EXPECT_EQ(10u, room);
  ASSERT_EQ(ReadResult::kMore, sized.Add("abcd", 4));
  sized.Space(&room);
  EXPECT_EQ(6u, room);

  RequestReader chunks(limits);
  const std::string start = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  ASSERT_EQ(ReadResult::kMore, chunks.Add(start.data(), start.size()));
  // One byte of data in 4007 bytes of input: 4004 for the size line, 3 for the data and its line
  // end. 2000 of these make about 8 MB for a 2000-byte body. The extension stays below the 5000
  // bytes that the table above shows refused.
  const std::string chunk = "1;" + std::string(4000, 'e') + "\r\nx\r\n";
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(ReadResult::kMore, chunks.Add(chunk.data(), chunk.size()));
  ASSERT_EQ(ReadResult::kOk, chunks.Add("0\r\n\r\n", 5));
  EXPECT_EQ(std::string(2000, 'x'), chunks.Body());
  // Left without its last chunk, so the reader still wants bytes and Space shows where the next
  // ones would go.
  RequestReader open(limits);
  ASSERT_EQ(ReadResult::kMore, open.Add(start.data(), start.size()));
  for (int i = 0; i < 2000; ++i) open.Add(chunk.data(), chunk.size());
  const char* space = open.Space(&room);
  // The subtraction needs Body and Space to point into one buffer. With 2000 bytes of body the
  // bound is 10192; framing that stayed in memory would put the distance near 8 million.
  EXPECT_LT(static_cast<size_t>(space - open.Body().data()), open.Body().size() + 8192)
      << "the framing read is dropped as the body grows";
}

}  // namespace
