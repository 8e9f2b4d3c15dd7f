/*
 * Checks the JSON text of pipe messages in both directions: PipeMessageToText against exact
 * strings, PipeMessageFromText against a table of expected records, and both against Python's json
 * module. Request builds the message several tests start from, and Kinds flattens a parameter list
 * into one string such as "i=1;s=x;" so that types, values and order compare at once. Further
 * tests hold the reader's quick route to the result of its general one and follow parameters into
 * script values and base64.
 */
#include "base/pipemessage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "debian_python.h"

namespace {

PipeMessage Request() {
  PipeMessage m(PIPEMSG_COMMAND, "Message");
  m.callbackName = "7";
  // Written in hexadecimal: 6699 appears as 1a2b in the text.
  m.callbackValue = 6699;
  PipeAddStringParam(&m.params, "SGVsbG8=");
  return m;
}

std::string Kinds(const PipeMessage& m) {
  std::string out;
  for (const PipeParam& p : m.params) {
    out += WideToAnsiString(p.type) + "=" + WideToAnsiString(p.value) + ";";
  }
  return out;
}

// Runs python3 with the script on standard input; its output, or "<none>" without python3.
std::string Python(const std::string& script) {
  // The script goes to the shell as the -c argument inside single quotes, so a single quote in it
  // ends the argument; the last test uses that to pass a second one.
  FILE* pipe = popen((std::string(test_python::kPython) + " -c '" + script + "' 2>&1").c_str(), "r");
  if (!pipe) return "<none>";
  std::string out;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // Without python3 the shell itself still starts and exits with an error, so that case comes back
  // as "<failed> " plus the message.
  return pclose(pipe) == 0 ? out : "<failed> " + out;
}

}  // namespace

TEST(PipeMessageText, WriterGoldenTexts) {
  EXPECT_EQ("{\"t\":\"c\",\"c\":\"Message\",\"cb\":\"%id%:7:1a2b\",\"p\":[\"SGVsbG8=\"]}", PipeMessageToText(Request()));

  // A null command and an unset callback name leave out "c" and "cb", while "p" is written even
  // when empty.
  PipeMessage reply(PIPEMSG_REPLY | PIPEMSG_UNHANDLED, nullptr);
  EXPECT_EQ("{\"t\":\"r u\",\"p\":[]}", PipeMessageToText(reply));
  reply.callbackName = "12";
  // A value of 0 is still written, and the callback of a reply carries no "%id%:" in front, unlike
  // the command above.
  reply.callbackValue = 0;
  EXPECT_EQ("{\"t\":\"r u\",\"cb\":\"12:0\",\"p\":[]}", PipeMessageToText(reply));

  // One kind is written when two are set: the command wins over the event, and the async flag
  // follows as " a".
  PipeMessage both(PIPEMSG_COMMAND | PIPEMSG_EVENT | PIPEMSG_ASYNC, "Go");
  PipeAddInt64Param(&both.params, -5);
  PipeAddDoubleParam(&both.params, 2.5);
  PipeAddBoolParam(&both.params, true);
  // A type outside the plain kinds becomes an object, and its value goes in unquoted, so 42 reads
  // as a number.
  both.params.push_back({u"x", u"42"});
  EXPECT_EQ("{\"t\":\"c a\",\"c\":\"Go\",\"p\":[-5,2.500000,true,{\"t\":\"x\",\"v\":42}]}", PipeMessageToText(both));

  // Quotes and backslashes in values are escaped, so the text still parses.
  PipeMessage quoted(PIPEMSG_EVENT, "Say \"hi\"");
  PipeAddStringParam(&quoted.params, "it's \"x\" \\ y\n");
  const std::string text = PipeMessageToText(quoted);
  EXPECT_EQ("{\"t\":\"e\",\"c\":\"Say \\\"hi\\\"\",\"p\":[\"it's \\\"x\\\" \\\\ y\\n\"]}", text);
  PipeMessage back;
  ASSERT_TRUE(PipeMessageFromText(text.c_str(), &back));
  EXPECT_EQ("Say \"hi\"", back.command);
  EXPECT_EQ("s=it's \"x\" \\ y\n;", Kinds(back));
  // Other control characters are written as \u escapes between the plain runs.
  PipeMessage control(PIPEMSG_EVENT, "C");
  // The literal is split because "\x01b" would be read as a single hex escape.
  PipeAddStringParam(&control.params, "a\x01" "b\tc\x1f");
  EXPECT_EQ("{\"t\":\"e\",\"c\":\"C\",\"p\":[\"a\\u0001b\\tc\\u001f\"]}", PipeMessageToText(control));
}

TEST(PipeMessageText, ReaderTable) {
  struct Case {
    const char* text;
    bool ok;
    DWORD flags;
    const char* command;
    const char* sender;
    // The text of "cb" is split from its right end: "a':'b:1:8000000000000001" gives the sender
    // "a':'b", the name "1" and a hexadecimal value. Two parts mean no sender, and without a colon
    // the whole is the name.
    const char* callback;
    ULONGLONG value;
    // Null, a nested array, an object without a usable "v" and the integer 18446744073709551615
    // add no parameter, yet the rest is read. An array as the "v" of an object fails the whole
    // message.
    const char* params;
  };
  const Case cases[] = {
      {R"({"t":"c a","c":"Message"})", true, PIPEMSG_COMMAND | PIPEMSG_ASYNC, "Message", "", "", 0, ""},
      {R"({"t":"r","c":"Ignored","cb":"12:ff"})", true, PIPEMSG_REPLY, "", "", "12", 255, ""},
      {R"({"t":"e","c":"X","cb":"peer.one:12:ff"})", true, PIPEMSG_EVENT, "X", "peer.one", "12", 255, ""},
      {R"({"t":"g","cb":"a':'b:1:8000000000000001"})", true, PIPEMSG_GET, "", "a':'b", "1", 0x8000000000000001ull,
       ""},
      {R"({"t":"r u","cb":"9:ffffffffffffffff"})", true, PIPEMSG_REPLY | PIPEMSG_UNHANDLED, "", "", "9",
       0xFFFFFFFFFFFFFFFFull, ""},
      {R"({"t":"s","cb":"noseparator"})", true, PIPEMSG_SET, "", "", "noseparator", 0, ""},
      {R"({"c":"Message"})", true, 0, "", "", "", 0, ""},
      {R"({"t":"c","c":"P","p":[1,2.5,true,"s\"q",null,{"t":"x","v":"w"},{"t":"y","v":7},{"t":"z"},[1],
        18446744073709551615,{"t":"n","v":null}]})",
       true, PIPEMSG_COMMAND, "P", "", "", 0, "i=1;d=2.500000;b=true;s=s\"q;x=w;y=7;"},
      {R"({"t":"c","p":[{"t":"x","v":[1]}]})", false, PIPEMSG_COMMAND, "", "", "", 0, ""},
      {"not json", false, 0, "", "", "", 0, ""},
  };
  for (const Case& c : cases) {
    PipeMessage m;
    EXPECT_EQ(c.ok, PipeMessageFromText(c.text, &m)) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(c.flags, m.flags) << c.text;
    EXPECT_EQ(c.command, m.command) << c.text;
    EXPECT_EQ(c.sender, m.senderId) << c.text;
    EXPECT_EQ(c.callback, m.callbackName) << c.text;
    EXPECT_EQ(c.value, m.callbackValue) << c.text;
    EXPECT_EQ(c.params, Kinds(m)) << c.text;
  }
  // Arrays nested past the reader's limit are refused (the reader throws there).
  PipeMessage deep;
  EXPECT_FALSE(PipeMessageFromText(("{\"t\":" + std::string(2000, '[')).c_str(), &deep));
}

// Texts in the writer's own form are read without the general reader; each must give the record
// the general reader gives (a blank after the opening brace sends a text to it), and near misses
// of that form must still read.
TEST(PipeMessageText, TheWritersFormReadsAsEveryOtherText) {
  // The integers sit on both sides of the form's limit: 999999999999999999 has 18 digits,
  // 1000000000000000000 has 19 and is left to the general reader.
  const std::string cases[] = {
      R"({"t":"c","c":"Message","cb":"%id%:7:1a2b","p":["SGVsbG8="]})",
      R"({"t":"c a","c":"Message","cb":"peer.one:12:ffffffffffffffff","p":["aGk=","",-5,0,-0,true,false,null]})",
      R"({"t":"r u","cb":"12:0","p":[]})",
      R"({"t":"r","c":"Ignored","cb":"a':'b:1:8","p":[]})",
      R"({"t":"e","c":"Go","p":[999999999999999999,-999999999999999999]})",
      R"({"t":"","p":[]})",
      R"({"t":"s","cb":"noseparator","p":["caf)" "\xc3\xa9" R"("]})",
      // Beyond the form: the general reader takes them.
      R"({"t":"e","c":"Go","p":[1000000000000000000,9223372036854775807,18446744073709551615,2.5,1e3,01]})",
      R"({"t":"e","c":"Say \"hi\"","p":["a\u0001b","c\\d"]})",
      "{\"t\":\"e\",\"c\":\"raw\tcontrol\",\"p\":[\"x\ny\"]}",
      R"({"t":"c","c":"P","p":[{"t":"x","v":"w"},[1]]})",
      R"({"t":"c","c":"P","p":[1,]})",
      R"({"t":"c","c":"P","p":[-]})",
      R"({"t":"c","c":"P"})",
      R"({"c":"P","t":"c","p":[]})",
      R"({"t":"c","c":"P","c":"Q","p":[]})",
      R"({"t":"c","c":"P","p":[]} trailing)",
      R"({"t":"c","c":"P","p":[])",
      R"({"t":"c","c":"P","p":["open)",
      R"({"t":7,"c":"P","p":[]})",
      R"({"t":"c","c":7,"cb":false,"p":[]})",
  };
  for (const std::string& text : cases) {
    PipeMessage fast, general;
    const std::string spaced = "{ " + text.substr(1);
    const bool read = PipeMessageFromText(text.data(), text.size(), &fast);
    // The texts need not parse; both routes have to agree on the result, and the fields are
    // compared after a refusal too, so a half-read record must also be the same.
    ASSERT_EQ(PipeMessageFromText(spaced.data(), spaced.size(), &general), read) << text;
    EXPECT_EQ(general.flags, fast.flags) << text;
    EXPECT_EQ(general.command, fast.command) << text;
    EXPECT_EQ(general.senderId, fast.senderId) << text;
    EXPECT_EQ(general.callbackName, fast.callbackName) << text;
    EXPECT_EQ(general.callbackValue, fast.callbackValue) << text;
    EXPECT_EQ(Kinds(general), Kinds(fast)) << text;
  }
  // What follows a NUL is not read, in either form.
  const char kCut[] = "{\"t\":\"c\",\"c\":\"P\",\"p\":[]}\0junk";
  // The explicit length keeps the inner NUL and "junk" in the string and drops just the literal's
  // closing NUL.
  const std::string cut(kCut, sizeof kCut - 1);
  PipeMessage m;
  ASSERT_TRUE(PipeMessageFromText(cut.data(), cut.size(), &m));
  EXPECT_EQ("P", m.command);
  // The form's parameters are added behind those the record already holds, as the general reader does.
  PipeMessage more;
  PipeAddBoolParam(&more.params, true);
  ASSERT_TRUE(PipeMessageFromText(R"({"t":"e","c":"X","p":[1,"s"]})", &more));
  EXPECT_EQ("b=true;i=1;s=s;", Kinds(more));
}

TEST(PipeMessageText, ParametersAsScriptValuesAndBase64) {
  PipeParamList params;
  PipeAddStringParam(&params, Base64EncodeString("hello world").c_str());
  PipeAddInt64Param(&params, 0x100000007LL);
  PipeAddDoubleParam(&params, 1.5);
  PipeAddBoolParam(&params, false);
  params.push_back({u"other", u"x"});
  // The codes are 1 for string, 2 for integer, 3 for boolean, 4 for double, 5 for another type
  // name and 0 for an index past the end.
  EXPECT_EQ(1, PipeParamType(params, 0));
  EXPECT_EQ(2, PipeParamType(params, 1));
  EXPECT_EQ(4, PipeParamType(params, 2));
  EXPECT_EQ(3, PipeParamType(params, 3));
  EXPECT_EQ(5, PipeParamType(params, 4));
  EXPECT_EQ(0, PipeParamType(params, 5));
  EXPECT_EQ(0, PipeParamAsInt64(9, params));
  EXPECT_EQ(u"", PipeParamAsWideString(params, 9));

  JSARRAY array;
  JSArrayInit(&array);
  PipeParamsToScriptArray(params, &array);
  // Five parameters give four values, since the one of type "other" is left out of the array.
  ASSERT_EQ(4, JSArrayGetCount(&array));
  VARIANT out;
  VariantInit(&out);
  JSArrayToSafeArray(&array, &out);
  // items and values point into out, so they are valid until VariantClear.
  SAFEARRAY* items = out.parray;
  VARIANT* values = static_cast<VARIANT*>(items->pvData);
  EXPECT_EQ(VT_BSTR, values[0].vt);
  EXPECT_EQ(std::u16string(u"hello world"), std::u16string(reinterpret_cast<const char16_t*>(values[0].bstrVal)));
  EXPECT_EQ(7, values[1].lVal);  // the low 32 bits
  EXPECT_EQ(1.5, values[2].dblVal);
  EXPECT_EQ(VARIANT_FALSE, values[3].boolVal);
  VariantClear(&out);
  JSArrayDestroy(&array);

  EXPECT_EQ("", Base64DecodeString(""));
  // Without the "*" and the line break this is "YWI=", which decodes to "ab".
  EXPECT_EQ("ab", Base64DecodeString("Y*W\nI="));  // characters outside the alphabet are skipped
  EXPECT_EQ("YWJj", Base64EncodeString("abc"));
  PipeMessage m = Request();
  EXPECT_EQ("Hello", PipeMessageDecodedText(m));
  m.params.clear();
  EXPECT_EQ("", PipeMessageDecodedText(m));
}

TEST(PipeMessageText, PythonReadsWhatWeWriteAndWeReadWhatItWrites) {
  if (Python("print(1)") != "1\n") GTEST_SKIP() << "python3 is not installed";
  PipeMessage m = Request();
  m.flags |= PIPEMSG_ASYNC;
  PipeAddInt64Param(&m.params, 3);
  m.params.push_back({u"t", u"true"});
  PipeAddStringParam(&m.params, "quote \" and \\ back");
  const std::string text = PipeMessageToText(m);
  // The quotes at the end of the script close it and open a second argument, which Python()
  // closes, so text arrives as sys.argv[1]. That holds as long as text has no single quote.
  // list(m) shows the order of the keys.
  EXPECT_EQ("['t', 'c', 'cb', 'p'] c a Message %id%:7:1a2b ['SGVsbG8=', 3, {'t': 't', 'v': True}, 'quote \" and \\\\ back']\n",
            Python("import json,sys; m=json.loads(sys.argv[1]); print(list(m), m[\"t\"], m[\"c\"], m[\"cb\"], m[\"p\"])' '" +
                   text));
  const std::string written =
      Python("import json; print(json.dumps({\"t\":\"e\",\"c\":\"Ping\",\"cb\":\"me:3:ffffffffffffffff\",\"p\":[\"a\\\"b\",2,0.25,False,None]}))");
  PipeMessage read;
  ASSERT_TRUE(PipeMessageFromText(written.c_str(), &read)) << written;
  EXPECT_EQ(PIPEMSG_EVENT, read.flags);
  EXPECT_EQ("Ping", read.command);
  EXPECT_EQ("me", read.senderId);
  EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, read.callbackValue);
  // The None at the end of the list adds no parameter, so five values come back as four.
  EXPECT_EQ("s=a\"b;i=2;d=0.250000;b=false;", Kinds(read));
}
