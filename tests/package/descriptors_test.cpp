#include "package/descriptors.h"

#include <platform/process.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/args.h"
#include "base/heap.h"
#include "base/listvalues.h"
#include "package/definitions.h"
#include "package/emitter.h"
#include "package/vfs.h"
#include "testutil.h"

namespace {

class DescriptorsTest : public PackageFolder {
 protected:
  Dictionary* Definitions(const std::string& text) {
    Write(Host("app.def"), text);
    return ZELPreprocessDefinitions(nullptr, Sys("app.def").c_str(), 0, nullptr, FALSE);
  }
  static std::string Macro(const char* name) {
    char* value = MacroGetValue(name);
    const std::string out = value ? value : "<none>";
    HeapFreeExt(value);
    return out;
  }
};

TEST_F(DescriptorsTest, ValuesDefaultsAndLimits) {
  ZELVFSMount(Sys("").c_str(), "loader", TRUE);
  Dictionary* d = Definitions(
      "application\r\n\tname: Demo\r\n\tversion: 1.2.3 en-US\r\n\tid: 010\r\n\tid.platform: -2.9\r\n"
      "\tmacros\r\n\t\ttitle: %applicationname% window\r\n"
      "\tpublisher.description: " +
      std::string(8000, 'd') +
      "\r\nvfs\r\n\tenable raw access: yes\r\nmax per container usage: 5\r\n"
      "protocols\r\n\tdlAssets: " +
      Sys("assets") + "\r\n\tloader: " + Sys("elsewhere") + "\r\n");
  ASSERT_NE(nullptr, d);
  auto r = std::make_unique<ZELLoaderDescriptor>();
  std::memset(r.get(), 0, sizeof *r);
  ASSERT_TRUE(LogOpen(ZELLog(), Sys("trace.log").c_str(), TRUE));
  ASSERT_TRUE(ZELReadLoaderDescriptor(d, r.get()));
  LogClose(ZELLog());
  EXPECT_STREQ("Demo", r->name);
  EXPECT_STREQ("1.2.3 en-US", r->version);
  EXPECT_EQ(8, r->id) << "a leading 0 is octal";
  EXPECT_EQ(-2, r->platformId);
  EXPECT_TRUE(r->rawAccess);
  EXPECT_TRUE(ZELVFSRawAccess());
  EXPECT_EQ(32768, r->maxPerContainerUsage) << "memory values count only under a \"memory\" section line";
  EXPECT_EQ(-1, r->recycleInterval);
  EXPECT_STREQ("", r->publisherDescription) << "too long for its field: refused, not cut";
  EXPECT_EQ("Demo window", Macro("%title%"));
  std::string folder;
  EXPECT_TRUE(ZELVFSGetRoot("dlAssets", &folder, nullptr));
  EXPECT_EQ(Sys("assets"), folder);
  EXPECT_TRUE(ZELVFSGetRoot("loader", &folder, nullptr));
  EXPECT_EQ(Sys(""), folder) << "a protocol named loader is refused";
  const std::string log = Read(Host("trace.log"));
  EXPECT_NE(std::string::npos, log.find("\"publisher.description\" is longer than 7918 characters"));
  EXPECT_NE(std::string::npos, log.find("Definition of Protocol \"loader\""));
  LLRefFree(d);
  ZELVFSSetRawAccess(FALSE);

  // Without a name the program's file name without its extension; without definitions with it.
  d = Definitions("application\r\n\tversion: 2\r\nmemory\r\n\tmax per container usage: 0x100\r\n");
  ASSERT_TRUE(ZELReadLoaderDescriptor(d, r.get()));
  char program[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  const std::string file = std::strrchr(program, '\\') + 1;
  EXPECT_EQ(file.substr(0, file.find('.')), r->name);
  EXPECT_EQ(256, r->maxPerContainerUsage);
  LLRefFree(d);
  ASSERT_TRUE(ZELReadLoaderDescriptor(nullptr, r.get()));
  EXPECT_EQ(file, r->name);
  EXPECT_STREQ("0.0.0000.0000 en-US (DEBUG)", r->version);
}

TEST_F(DescriptorsTest, ArgumentsLogAndCoreScript) {
  Dictionary* d = Definitions(
      "arguments:   -x(1) y  \r\nlog\r\n\tname: \"app.log\"\r\n\tenable: TRUE\r\nzelcc\r\n\tcore script: "
      "\"core.js\"\r\n");
  ZELArgumentDefinitions out;
  ASSERT_TRUE(ZELReadArgumentDefinitions(d, &out));
  EXPECT_TRUE(out.hasArguments);
  EXPECT_EQ("-x(1) y", out.arguments);
  EXPECT_TRUE(out.hasLogName);
  EXPECT_EQ("app.log", out.logName);
  EXPECT_TRUE(out.hasLogEnable);
  EXPECT_TRUE(out.logEnable);
  EXPECT_FALSE(out.hasIgnoreErrors);
  char program[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  std::string folder = program;
  folder.resize(folder.find_last_of('\\'));
  EXPECT_EQ(folder + "\\core.js", out.coreScript) << "against the program's folder";
  ZELSetCoreScriptPath(nullptr);
  LLRefFree(d);
}

}  // namespace
