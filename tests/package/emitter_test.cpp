#include "package/emitter.h"

#include <cstring>
#include <string>

#include "base/heap.h"
#include "base/zelccguid.h"
#include "package/preparse.h"
#include "package/vfs.h"
#include "testutil.h"

namespace {

class EmitterTest : public PackageFolder {
 protected:
  // The emitted text of a file (flags as given), or "<failed>".
  std::string Emit(const std::string& name, DWORD flags = ZELEMIT_NESTED) {
    char* text = nullptr;
    DWORD length = 0;
    const BOOL ok = ZELPreprocessPage(Sys(name).c_str(), &text, &length, flags);
    const std::string out = ok ? std::string(text, length) : "<failed>";
    HeapFreeExt(text);
    return out;
  }
  std::string Emitted(const std::string& name, const std::string& content, DWORD flags = ZELEMIT_NESTED) {
    Write(Host(name), content);
    return Emit(name, flags);
  }
  // A path as includes write it: absolute, with forward slashes.
  std::string Url(const std::string& name) const {
    std::string u = Sys(name);
    for (char& c : u)
      if (c == '\\') c = '/';
    return u;
  }
  static std::string Served(const std::string& url, void* sink = nullptr) {
    char* text = nullptr;
    DWORD length = 0;
    if (!ZELCCPreParseData(&text, &length, sink, url.c_str())) return "<refused>";
    std::string out(text, length);
    HeapFreeExt(text);
    return out;
  }
};

const char kScriptTag[] = "<script language=\"javascript\" type=\"text/javascript\" ";

TEST_F(EmitterTest, Imports) {
  Write(Host("lib.js"), "var lib = 1;");
  const std::string inlined = std::string(kScriptTag) + ">\r\n\r\nvar lib = 1;\r\n\r\n</script>";
  const std::string source = std::string(kScriptTag) + "src=\"" + Url("lib.js") + "\" ></script>";
  struct {
    const char* what;
    const char* file;
    std::string text;
    std::string expected;
  } cases[] = {
      {"inline into a page", "p1.htm", "<p>\r\n  @import lib.js, inline  \r\n</p>",
       "<p>\r\n  " + inlined + "  \r\n</p>"},
      {"a source tag in a page", "p2.htm", "@import \"lib.js\"\r\n", source + "\r\n"},
      {"defer alone defers", "p3.htm", "@import lib.js, defer",
       std::string(kScriptTag) + "src=\"" + Url("lib.js") + "\" defer></script>"},
      {"defer among other options does not", "p4.htm", "@import lib.js, defer, inline", inlined},
      {"an include call in a script", "s1.js", "x();\n@import lib.js\ny();",
       "x();\nZELInclude( \"" + Url("lib.js") + "\", \"JScript\", false );\ny();"},
      {"untagged inline text in a script", "s2.js", "@import lib.js, inline", "var lib = 1;"},
      {"a comment is no directive", "s3.js", "// @import lib.js", "// @import lib.js"},
      {"a missing import with nofail in a page", "p5.htm", "@import  gone.js,\tnofail\r\n",
       "<!--@import gone.js,\tnofail-->\r\n\r\n"},
      {"a missing import with nofail in a script", "s4.js", "@import gone.js, nofail", "//@import gone.js, nofail\r\n"},
      {"a missing import fails", "s5.js", "@import gone.js", "<failed>"},
      {"an empty file inline and untagged goes away", "s6.js",
       "a@import empty.js, inline, untagged\r\n@import empty.js, inline\r\nb",
       "a@import empty.js, inline, untagged\r\n\r\nb"},
  };
  Write(Host("empty.js"), "");
  for (const auto& c : cases) EXPECT_EQ(c.expected, Emitted(c.file, c.text)) << c.what;
  // A nested emission runs the imported file's own imports.
  Write(Host("outer.js"), "@import lib.js, inline\r\nouter();");
  EXPECT_EQ(std::string(kScriptTag) + ">\r\n\r\nvar lib = 1;\r\nouter();\r\n\r\n</script>",
            Emitted("p7.htm", "@import outer.js, inline"));
}

TEST_F(EmitterTest, InitialisationTagLoaderDirectivesAndEncodings) {
  EXPECT_EQ(
      "<html><meta http-equiv=\"X-UA-Compatible\" content=\"IE=EmulateIE9; IE=EmulateIE8; IE=EmulateIE7;\">"
      "<script language=\"javascript\" type=\"text/javascript\" id=\"ZELInitialize\" style=\"behavior: url( "
      "#default#ZELBase )\" src=\"zel:/ZELCCCore.js\"  defer ></script>\r\n<meta charset=UTF-8><meta charset=UTF-8>",
      Emitted("i.htm", "<html><ZEL:Initialize defer /><meta charset=utf-16><meta CHARSET=UTF-16>"));
  EXPECT_EQ("<meta charset=utf-16>", Emitted("n.htm", "<meta charset=utf-16>")) << "no tag, no charset change";
  EXPECT_EQ("a; break ZELLOADER; // @exit b; document.body.onload = null; // @noclose",
            Emitted("l.js", "a; @exit b; @noclose", ZELEMIT_NESTED | ZELEMIT_LOADER));
  // Not nested: the text is re-encoded, as UTF-8 with its mark or, when it came as UTF-16, as UTF-16.
  EXPECT_EQ("\xEF\xBB\xBFx", Emitted("u.css", "x", 0));
  EXPECT_EQ(std::string("\xFF\xFEh\0i\0", 6), Emitted("w.css", std::string("\xFF\xFEh\0i\0", 6), 0));
}

// Stored pages (package entries and files on disk) name the core script by the tag alone; only the
// tag is expanded, and scripts are served exactly as stored.
TEST_F(EmitterTest, StoredPagesGetTheCoreScriptForTheirInitialisationTag) {
  const std::string expanded =
      "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=EmulateIE9; IE=EmulateIE8; IE=EmulateIE7;\">"
      "<script language=\"javascript\" type=\"text/javascript\" id=\"ZELInitialize\" style=\"behavior: url( "
      "#default#ZELBase )\" src=\"zel:/ZELCCCore.js\"  ></script>\r\n";
  const std::string page = "<html><ZEL:Initialize /><body>%name% @import x.js</body></html>";
  const std::string served = "<html>" + expanded + "<body>%name% @import x.js</body></html>";
  const std::string entry = Sys("vfs\\Page.html");
  ZELVFSAddEntry(entry.c_str(), page.data(), static_cast<DWORD>(page.size()));
  Write(Host("disk.htm"), page);
  Write(Host("lib.js"), "// <ZEL:Initialize />");
  EXPECT_EQ(served, Served(entry)) << "a package entry";
  EXPECT_EQ(served, Served("zel:" + Sys("disk.htm"))) << "a page given by path";
  EXPECT_EQ("// <ZEL:Initialize />", Served(Sys("lib.js")));
  ZELVFSClear();
}

TEST_F(EmitterTest, RTINFOBlocks) {
  const std::string guid = kZELCCGuid;
  struct {
    const char* file;
    const char* text;
    std::string expected;
  } cases[] = {
      {"a.css", "plain", "plain"},
      {"b.css", "%zelsystemfontsize%",
       "%zelsystemfontsize%\r\n/**<" + guid + ":RTINFO>01</" + guid + ":RTINFO>**/\r\n"},
      {"c.htm", "%zelsystemfontname%",
       "%zelsystemfontname%\r\n<!--<" + guid + ":RTINFO>10</" + guid + ":RTINFO>-->\r\n"},
      {"d.json", "%zelsystemfontname% %zelsystemfontsize%",
       "%zelsystemfontname% %zelsystemfontsize%\r\n/**<" + guid + ":RTINFO>11</" + guid + ":RTINFO>**/\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, Emitted(c.file, c.text)) << c.file;
    // Served, the announced macros are resolved and the block stays.
    Write(Host(std::string("served-") + c.file), c.expected);
  }
  EXPECT_EQ("Segoe UI 12\r\n/**<" + guid + ":RTINFO>11</" + guid + ":RTINFO>**/\r\n", Served(Sys("served-d.json")));
  EXPECT_EQ("12\r\n/**<" + guid + ":RTINFO>01</" + guid + ":RTINFO>**/\r\n", Served(Sys("served-b.css")));
  Write(Host("trailing.css"), cases[3].expected + " ");
  EXPECT_EQ(cases[3].expected + " ", Served(Sys("trailing.css"))) << "anything behind the block: no replacement";
  Write(Host("half.css"), "%zelsystemfontname%\r\n/**<" + guid + ":RTINFO>01</" + guid + ":RTINFO>**/\r\n");
  EXPECT_EQ("%zelsystemfontname%\r\n/**<" + guid + ":RTINFO>01</" + guid + ":RTINFO>**/\r\n", Served(Sys("half.css")));
}

TEST_F(EmitterTest, LoaderPagesAndMemoryDocuments) {
  ZELVFSSetDocumentBase(Sys("appid.1.ic").c_str());
  Write(Host("loader.js"), "start(); @exit more();");
  char* url = ZELBuildLoaderPage(Sys("loader.js").c_str(), 0, WB_ZELLOADERWINDOW);
  ASSERT_NE(nullptr, url);
  ASSERT_EQ(0, strncmp(url, "zel:", 4));
  const std::string page = Served(url);
  EXPECT_EQ(std::string("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<html>") +
                "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=EmulateIE9; IE=EmulateIE8; IE=EmulateIE7;\">"
                "<script language=\"javascript\" type=\"text/javascript\" id=\"ZELInitialize\" style=\"behavior: url( "
                "#default#ZELBase )\" src=\"zel:/ZELCCCore.js\"  ></script>\r\n\r\n<head>\r\n"
                "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=UTF-8\">\r\n<title>" +
                Sys("loader.js") +
                "</title>\r\n</head><body onload=\"window.external.ZELCCExit( 0 );\">\r\n"
                "<script language=\"javascript\" type=\"text/javascript\" defer=\"false\">\r\n\nZELLOADER: {\r\n"
                "start(); break ZELLOADER; // @exit more();\r\n}\r\n</script>\r\n</body></html>",
            page.substr(3))
      << "served once, with the core script tag and the loader directives";
  EXPECT_EQ("\xEF\xBB\xBF", page.substr(0, 3));
  EXPECT_EQ("<refused>", Served(url)) << "a memory document is released once served";
  HeapFreeExt(url);
  url = ZELBuildLoaderPage(Sys("page.html").c_str(), 0, 0);
  EXPECT_EQ(Sys("page.html"), url) << "a page loader is opened as it is";
  HeapFreeExt(url);
  EXPECT_EQ(nullptr, ZELBuildLoaderPage(Sys("missing.js").c_str(), 0, 0));
  ZELVFSSetDocumentBase(nullptr);
}

TEST_F(EmitterTest, CoreScriptFromItsOverride) {
  Write(Host("core.js"), "function ZELInclude() {}\r\n");
  ZELFreeCoreScript();
  ZELSetCoreScriptPath(Sys("core.js").c_str());
  ASSERT_TRUE(ZELLoadCoreScript());
  std::string core;
  ASSERT_TRUE(ZELGetCoreScript(&core));
  EXPECT_EQ(
      "@cc_on;@set @zelcctype=0;@set @zelcclang=1033;@set @zelccwin32pe=0;@set @zelccwin32activex=1;@set "
      "@zelccwin32npapi=2;@set @zelccmode=0;@set @zelccrelease=0;@set @zelccdebug=1;@set @zelccsigned=false;\r\n"
      "function ZELInclude() {}\r\n",
      core);
  // Served for the core script's name when the package has no file of that name, its header a
  // comment to engines that do not compile conditionally; a file of that name is served as it is.
  const std::string served = Served(Sys("ZELCCCore.js"));
  EXPECT_EQ("/*" + core.substr(0, core.find("\r\n")) + "@*/" + core.substr(core.find("\r\n")), served);
  EXPECT_EQ("<refused>", Served(Sys("Other.js")));
  Write(Host("ZELCCCore.js"), "var own = 1;");
  EXPECT_EQ("var own = 1;", Served(Sys("ZELCCCore.js")));
  ZELFreeCoreScript();
  ZELSetCoreScriptPath(nullptr);
}

TEST_F(EmitterTest, PackedFilesAndTheLoaderStyleSheet) {
  // A one-file package enciphered with the internal key is served as its content.
  char key[65] = {};
  ZELGetInternalKey(key, 1);
  std::string content = "<html><head><title>t</title></head></html>";
  BYTE* data = static_cast<BYTE*>(HeapAllocExt(content.size()));
  std::memcpy(data, content.data(), content.size());
  DWORD length = static_cast<DWORD>(content.size());
  ASSERT_TRUE(ZELPackageWriteSinglePackage(key, nullptr, &data, &length, ZELPKG_ENCRYPT | ZELPKG_COMPRESS));
  Write(Host("packed.htm"), std::string(reinterpret_cast<char*>(data), length));
  HeapFreeExt(data);
  EXPECT_EQ(content, Served(Sys("packed.htm")));
  Write(Host("broken.htm"), std::string("ZELPACKAGE") + std::string(200, 'x'));
  EXPECT_EQ("<refused>", Served(Sys("broken.htm")));

  // The loader style sheet goes into the first page a container is served, once.
  Write(Host("loader.css"), "body { color: red; }");
  static std::string sheet;
  static int asked;
  sheet = Sys("loader.css");
  asked = 0;
  static const ZELPreParseHost host = {[](void*, std::string* path) {
    ++asked;
    if (sheet.empty()) return false;
    *path = sheet;
    sheet.clear();
    return true;
  }};
  ZELSetPreParseHost(&host);
  Write(Host("first.html"), "<html>< HEAD lang=\"a>b\"><title>x</title></head></html>");
  EXPECT_EQ(
      "<html>< HEAD lang=\"a>b\">\r\n<STYLE id=\"ZELLoaderCSS\">\r\nbody { color: red; }\r\n</STYLE>\r\n"
      "<title>x</title></head></html>",
      Served(Sys("first.html")));
  EXPECT_EQ("<html>< HEAD lang=\"a>b\"><title>x</title></head></html>", Served(Sys("first.html")));
  EXPECT_EQ(2, asked);
  ZELSetPreParseHost(nullptr);
}

}  // namespace
