// Skin descriptions read through the class files into skin records, with their value references.
#include <gtest/gtest.h>

#include <string>

#include "package/classfiles.h"
#include "paint/skinreader.h"
#include "paint/textout.h"
#include "paintutil.h"
#include "test_tree.h"

namespace {

// Each test runs with its own folder and the skin engine installed. TearDown unsets the engine
// before the base class ends the folder, the reverse of SetUp, so no engine is set once the folder
// is torn down.
class Reader : public painttest::Folder {
 protected:
  void SetUp() override {
    Folder::SetUp();
    SKINInstallSkinEngine();
  }
  void TearDown() override {
    ZELSetSkinEngine(nullptr);
    Folder::TearDown();
  }
  // Writes the text under the host path, loads it by its system path and looks the skin up under
  // the normalised path followed by its name. The path must come from the loader, since that is
  // the key the skin is filed under. A failed load is recorded without stopping the test, so the
  // caller has to check the returned pointer before using it.
  ZELSkinPtr Read(const std::string& file, const std::string& text, const std::string& name, void* owner = nullptr) {
    Write(Host(file), text);
    std::string normalised;
    EXPECT_TRUE(ZELPreprocessScript(owner, Sys(file).c_str(), 0, &normalised)) << file;
    return SKINFindSkin(normalised + name);
  }
};

TEST_F(Reader, DescriptionsFillTheRecord) {
  int owner = 0;
  // The derived skin is looked up by its full name, "#rdWindow#rdBase", as its definition line
  // spells it. The base is public and carries the two values that the derived skin refers to.
  const ZELSkinPtr skin =
      Read("window.hdc",
           "@define #rdBase as public\r\n"
           "\tlook\r\n\t\tback: #FF336699\r\n\t\tweight: @system.font.weight\r\n"
           "@define #rdWindow#rdBase\r\n"
           "\tlayer1\r\n"
           "\t\ttype: mesh\r\n"
           "\t\tdisplay: !window.maximized, state.over\r\n"
           "\t\thit\r\n\t\t\taction: lefttop\r\n"
           "\t\tresize\r\n\t\t\tborder\r\n\t\t\t\tside: lefttop\r\n"
           "\t\tmesh\r\n\t\t\tvertex\r\n\t\t\t\thorizontal: 0,10,20,30\r\n"
           "\t\t\t\tvertical: 0,10,20,30\r\n\t\t\t\tcolor\r\n\t\t\t\t\tdefault: @#parent.look.back\r\n"
           "\t\tstate\r\n\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF010203\r\n"
           "\t\t\tover\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF040506\r\n"
           "\tlayer2\r\n"
           "\t\ttype: vector\r\n"
           "\t\tvector\r\n\t\t\tround\r\n\t\t\t\tcorners: 0,0,100,40\r\n\t\t\tsize: 50,20\r\n"
           "\t\tstate\r\n\t\t\tover\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF0000FF\r\n"
           "\tlayer4\r\n\t\ttype: static\r\n"
           "\tstateset\r\n\t\tfocus\r\n\t\t\tlayer2\r\n\t\t\t\tproperty: nohit\r\n"
           "\ttitle\r\n\t\tfont\r\n\t\t\tweight: @#rdBase.look.weight\r\n"
           "\t\talignment: nonsense\r\n",
           "#rdWindow#rdBase", &owner);
  ASSERT_TRUE(skin.IsSet());
  // The description counts layers from 1 and the record from 0: layer1 is layers[0], and layer4
  // would be layers[3].
  const SkinLayer& mesh = skin->layers[0];
  const SkinLayer& vector = skin->layers[1];
  // Values are compared as LONG, so colours and flag words with the top bit set are cast on both
  // sides and compare as the same negative number.
  struct {
    const char* what;
    LONG got, expected;
  } cases[] = {
      {"layers 1 and 2; layer 4 after the gap is not read", skin->layerCount, 2},
      {"layer 4 undefined", skin->layers[3].defined, 0},
      {"mesh type", mesh.type, SKINLAYER_MESH},
      {"!window.maximized and state.over", mesh.displayConditions, SKINDISPLAY_NOTMAXIMIZED | SKINDISPLAY_OVER},
      {"hit lefttop is its own code", static_cast<LONG>(mesh.hitAction), 0x40000000},
      {"resize lefttop: left and top", mesh.resizeSides, 3},
      {"resize border default", mesh.resizeBorderSize, 4},
      {"mesh divisions", mesh.mesh.horizontal[2], 20},
      {"mesh colour through #parent", static_cast<LONG>(mesh.mesh.styles[0].fore), static_cast<LONG>(0xFF336699)},
      {"state back colours", static_cast<LONG>(skin->textStyles[1].back), static_cast<LONG>(0xFF040506)},
      {"vector: the size replaces the corners", vector.mesh.horizontal[1], 0},
      {"vector size", vector.mesh.horizontal[3], 50},
      {"vector corners kept", vector.vectorCorners.right, 100},
      {"an over state without default defines no state", vector.frameCount, 0},
      {"focus set lists layer 2", skin->stateFocus.listed[0], 1},
      {"focus flags: no hit, shown", static_cast<LONG>(skin->stateFocus.layerFlags[1]),
       static_cast<LONG>(SKINSTATE_SHOWN | SKINSTATE_NOHIT)},
      {"its only visible layer is the text layer", skin->stateFocus.textLayer, 1},
      {"title weight through a public skin and @system.font.weight", skin->title.font.weight, 400},
      {"an unknown alignment word", static_cast<LONG>(skin->title.alignment), static_cast<LONG>(ZELPLACE_LEFTCENTER)},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's text
  // says which rule failed.
  for (const auto& c : cases) EXPECT_EQ(c.expected, c.got) << c.what;
}

// The results seen here are 0 for a resolved reference, 1 for a skin that was found but may not be
// read, 2 for a value that cannot be resolved and 3 for a skin that is not found.
TEST_F(Reader, ReferencesToOtherSkins) {
  // The two addresses differ, and that is what makes them two owners; the numbers in them play no
  // part in the test.
  int ownerA = 0, ownerB = 0;
  Read("private.hdc", "@define #rdSecret\r\n\tkey: hidden value\r\n", "#rdSecret", &ownerA);
  Write(Host("other.hdc"), "@define #rdReader\r\n\tkey: x\r\n");
  std::string otherPath;
  ASSERT_TRUE(ZELPreprocessScript(&ownerB, Sys("other.hdc").c_str(), 0, &otherPath));
  ZELSkinClassPtr reader = ZELFindClass(otherPath + "#rdReader");
  ASSERT_TRUE(reader);
  // Seeded with a known word so that the refused call below can be seen to leave the output alone.
  std::string resolved = "unchanged";
  // A private skin of another file and owner may not be read, even where its name is found.
  std::string secretPath;
  ZELPreprocessScript(&ownerA, Sys("private.hdc").c_str(), 0, &secretPath);
  // Passing the private file's own path lets the name be found, so the result is the refusal, 1,
  // and not the 3 that the same reference gives with the reader's path.
  EXPECT_EQ(1, SKINResolveValueReference("@#rdSecret.key", secretPath.c_str(), reader.get(), &resolved));
  EXPECT_EQ("unchanged", resolved);
  EXPECT_EQ(3, SKINResolveValueReference("@#rdSecret.key", otherPath.c_str(), reader.get(), &resolved))
      << "a private skin is found only under its own file";
  EXPECT_EQ(3, SKINResolveValueReference("@#rdNobody.key", otherPath.c_str(), reader.get(), &resolved));
  EXPECT_EQ(2, SKINResolveValueReference("@missing", otherPath.c_str(), reader.get(), &resolved));
  // The reference ends at the space. The name before it is replaced by its value and the rest of
  // the text is kept, so "@key tail" becomes "x tail".
  EXPECT_EQ(0, SKINResolveValueReference("@key tail", otherPath.c_str(), reader.get(), &resolved));
  EXPECT_EQ("x tail", resolved);
  // A system value needs neither a file path nor a class, so both may be null.
  EXPECT_EQ(0, SKINResolveValueReference("@system.font.weight", nullptr, nullptr, &resolved));
  EXPECT_EQ("400", resolved);
  // A value that refers to itself stops.
  Write(Host("loop.hdc"), "@define #rdLoop\r\n\tkey: x\r\n");
  std::string loopPath;
  ASSERT_TRUE(ZELPreprocessScript(&ownerB, Sys("loop.hdc").c_str(), 0, &loopPath));
  ZELSkinClassPtr loop = ZELFindClass(loopPath + "#rdLoop");
  ASSERT_TRUE(loop);
  // The member is stored with a leading dot and referred to without it. Its value is the reference
  // itself, so a resolver that followed it without a limit would not return.
  ZELClassAddMember(".self", loop->members, "@self", nullptr, FALSE);
  EXPECT_EQ(2, SKINResolveValueReference("@self", loopPath.c_str(), loop.get(), &resolved));
  // A reference that would overflow the buffer is cut there.
  ZELClassAddMember(".long", loop->members, std::string(20000, 'a').c_str(), nullptr, FALSE);
  // 20000 characters and the tail exceed the limit, and the result stops at 16383, one less than
  // 16384. The call still returns 0, so a caller cannot tell from the code that the text was cut.
  EXPECT_EQ(0, SKINResolveValueReference("@long tail", loopPath.c_str(), loop.get(), &resolved));
  EXPECT_EQ(16383u, resolved.size());
}

}  // namespace

namespace {

TEST_F(Reader, TheDemoSkinsRead) {
  std::string path;
  // The loader's class file imports them.
  ASSERT_TRUE(
      ZELPreprocessScript(nullptr, platform::SystemPath(test_tree::Source("demo/Loader.hdc")).c_str(), 0, &path));
  // Found by its bare name, without the file path that Read puts in front. The numbers expected
  // below mirror the demo class files and have to change together with them.
  const ZELSkinPtr window = SKINFindSkin("#DemoWindow");
  ASSERT_TRUE(window.IsSet());
  // frame, caption, the caption's three buttons and the maximise button's restored look
  EXPECT_EQ(6, window->layerCount);
  EXPECT_EQ(SKINDISPLAY_NOTMAXIMIZED, window->layers[3].displayConditions);
  EXPECT_EQ(SKINDISPLAY_MAXIMIZED, window->layers[5].displayConditions);
  EXPECT_EQ(SKINLAYER_MESH, window->layers[1].type);
  EXPECT_EQ(SKINLAYER_STATIC, window->layers[2].type);
  EXPECT_EQ("close", window->layers[2].name);
  EXPECT_EQ(0xFF3B67A7u, window->layers[1].mesh.styles[1].fore);
  EXPECT_EQ(1, window->hasFrame);
  EXPECT_NE(std::string::npos, window->layers[1].image.file.find("frame.png"));
  EXPECT_EQ(1, window->stateDefault.textLayer);
  EXPECT_EQ(static_cast<DWORD>(0xB0000000), window->layers[0].hitAction);
  // The title is markup with a symbol and a link.
  MarkupLayout* title = nullptr;
  // The DC is null because the call only measures: it builds the layout whose items are counted
  // below.
  RECT r{0, 0, 300, 24};
  ASSERT_TRUE(ZELTextOut(&title, nullptr, window->label.text.c_str(), &r, "DejaVu Sans", 11, 400, 0, ZELTEXT_MEASURE));
  int symbols = 0, linked = 0;
  // An item may have no element, so the pointer is tested first. Each condition adds 0 or 1, and
  // the width test makes a symbol without a size count as missing.
  for (const MarkupItem& item : title->items) {
    symbols += item.element && item.element->kind == MARKUPEL_SYMBOL && item.element->width > 0;
    linked += item.element && item.element->kind == MARKUPEL_TEXT && item.element->link >= 0;
  }
  // The items belong to the layout, so they are counted before it is freed.
  MarkupLayoutFree(&title);
  EXPECT_EQ(1, symbols);
  EXPECT_EQ(1, linked);
  const ZELSkinPtr button = SKINFindSkin("#DemoButton");
  ASSERT_TRUE(button.IsSet());
  EXPECT_EQ(3, button->layers[0].frameCount) << "three layer states";
}

}  // namespace
