// Skin state switches, the background brush of a skinned control and file icons.
#include "windows/skinstate.h"

#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/files.h>
#include <platform/shell.h>
#include <string.h>

#include <string>

#include "browser/basecontainer.h"
#include "package/classfiles.h"
#include "paint/paintutil.h"
#include "paint/skinreader.h"
#include "windows/placement.h"
#include "windows/windowpaint.h"

namespace {

// Tabs give the nesting. Layer 1 has two colour pairs and layer 2 has one. The state sets list
// different layers: default only layer 1, maximized only layer 2, Focus both, so the listed layers
// show which set is in use.
constexpr char kSkin[] =
    "@define #ssWindow\r\n"
    "\tlayer1\r\n\t\ttype: vector\r\n"
    "\t\tstate\r\n"
    "\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tfore: #FF010203\r\n\t\t\t\t\tback: #FF102030\r\n"
    "\t\t\tover\r\n\t\t\t\tcolor\r\n\t\t\t\t\tfore: #FF040506\r\n\t\t\t\t\tback: #FF405060\r\n"
    "\tlayer2\r\n\t\ttype: vector\r\n"
    "\t\tstate\r\n\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF0000FF\r\n"
    "\tstateset\r\n"
    "\t\tdefault\r\n\t\t\tlayer1\r\n\t\t\t\tproperty: text\r\n"
    "\t\tmaximized\r\n\t\t\tlayer2\r\n\t\t\t\tproperty: text\r\n"
    "\t\tFocus\r\n\t\t\tlayer1\r\n\t\t\t\tproperty: hit\r\n\t\t\tlayer2\r\n\t\t\t\tproperty: text\r\n";

// Counts only WM_SIZE with both parameters zero; a real resize to a non-empty client area carries
// its size in lParam and is left out. The count is kept as the value of the window property
// itself: a missing property reads as null, so the first message makes it 1.
LRESULT CALLBACK CountSizes(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SIZE && wParam == 0 && lParam == 0)
    SetPropA(window, "SIZES", reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(GetPropA(window, "SIZES")) + 1));
  return DefWindowProcA(window, message, wParam, lParam);
}

class SkinState : public painttest::Folder {
 protected:
  void SetUp() override {
    Folder::SetUp();
    ZELInstallPaintServices();
    Write(Host("state.hdc"), kSkin);
    std::string normalised;
    ASSERT_TRUE(ZELPreprocessScript(this, Sys("state.hdc").c_str(), 0, &normalised));
    // The skin is looked up by the normalised script name followed by # and the name from its
    // @define line.
    skin_ = SKINFindSkin(normalised + "#ssWindow");
    ASSERT_TRUE(skin_.IsSet());
    // The static runs the registration once per process. Registering the same class name again for
    // the next test would fail.
    static const bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = CountSizes;
      wc.lpszClassName = "SkinStateWindow";
      return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    // A plain popup has no border or caption, so its window size of 100 x 50 is also its client
    // size.
    window_ = CreateWindowExA(0, "SkinStateWindow", "", WS_POPUP, 0, 0, 100, 50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window_);
  }
  // The window's parameter block is freed while the window still exists, then the window is
  // destroyed. This also runs after tests that created no block.
  void TearDown() override {
    ZELWindowParamBlockFree(window_);
    DestroyWindow(window_);
    ZELSetSkinEngine(nullptr);
    Folder::TearDown();
  }
  // Dispatching the queued messages lets CountSizes see them. Removing the property returns the
  // count and resets it, so each call reports only what came since the last one.
  int PostedSizes() {
    MSG msg;
    while (PeekMessageA(&msg, window_, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    const int n = static_cast<int>(reinterpret_cast<ULONG_PTR>(RemovePropA(window_, "SIZES")));
    return n;
  }
  ZELSkinPtr skin_;
  HWND window_ = nullptr;
};

TEST_F(SkinState, NamedStatesAndFlagStates) {
  skin_->source.window = window_;
  // The steps build on each other: the second "maximized" returns FALSE and causes no size message
  // only because the first one already set that state.
  struct {
    const char* name;
    BOOL applied;
    const char* stateName;
    int sizes;
  } steps[] = {
      {"maximized", TRUE, "maximized", 1},
      {"maximized", FALSE, "maximized", 0},
      {"Focus", TRUE, "Focus", 1},  // a named set, not the focus flag
      {"focus", TRUE, "", 1},
      {"default", TRUE, "", 1},  // written again though the name is already empty
      {nullptr, FALSE, "", 0},
  };
  for (const auto& s : steps) {
    const char* name = s.name ? s.name : "(null)";
    EXPECT_EQ(s.applied, ZELSkinSetState(skin_.get(), s.name)) << name;
    EXPECT_EQ(s.stateName, skin_->stateName) << name;
    EXPECT_EQ(s.sizes, PostedSizes()) << name;
    if (s.name && !strcmp(s.name, "Focus")) {
      EXPECT_EQ(2, skin_->namedState.listedCount) << "the named set is read from the description";
      // A named state resolves to the one record inside the skin, which is filled anew for each
      // named set.
      EXPECT_EQ(&skin_->namedState, SKINGetStateRecord(skin_->stateName.c_str(), skin_.get(), 0));
    }
  }
  // The name is empty at this point, so this is a real change. The record that held two layers for
  // Focus must now hold one.
  ZELSkinSetState(skin_.get(), "maximized");
  EXPECT_EQ(1, skin_->namedState.listedCount);
  // Listed layers are counted from zero, so 1 stands for layer2.
  EXPECT_EQ(1, skin_->namedState.listed[0]);
  EXPECT_EQ(0, skin_->cacheSize.valid) << "the prepared pieces are dropped";
  EXPECT_EQ(1, skin_->frame.rebuildMask);
}

TEST_F(SkinState, BackgroundBrushTakesTheStateLayerColours) {
  ZELWindowPtr record = ZELCreateWindowParam(window_, nullptr, "state", 0);
  ASSERT_TRUE(record.IsSet());
  // The brush function gets only a window and finds the skin through this record.
  record->skin = skin_;
  painttest::Surface s(4, 4);
  // The flags choose the colour pair. Layer 1 has no third pair, so flag 2 falls back to the
  // second, the same as flag 1.
  struct {
    DWORD flags;
    COLORREF text, back;
  } cases[] = {
      {0x10000000, RGB(1, 2, 3), RGB(0x10, 0x20, 0x30)},  // a read-only edit: the normal colours
      {1, RGB(4, 5, 6), RGB(0x40, 0x50, 0x60)},           // under the cursor: the second pair
      {2, RGB(4, 5, 6), RGB(0x40, 0x50, 0x60)},           // pressed: the layer's last pair
  };
  for (const auto& c : cases) {
    HBRUSH brush = ZELWindowUpdateBackgroundBrush(window_, s.dc, c.flags);
    ASSERT_TRUE(brush);
    // The brush returned is the one kept in the window's property. The call also sets the text and
    // back colours of the device context, which the next checks read.
    EXPECT_EQ(brush, GetPropA(window_, "BACKGROUNDBRUSH"));
    EXPECT_EQ(c.text, GetTextColor(s.dc)) << c.flags;
    EXPECT_EQ(c.back, GetBkColor(s.dc)) << c.flags;
  }
  EXPECT_EQ(nullptr, ZELWindowUpdateBackgroundBrush(window_, s.dc, ZELBRUSH_RELEASE));
  EXPECT_EQ(nullptr, GetPropA(window_, "BACKGROUNDBRUSH")) << "released";
  record->skin.Release();
  EXPECT_EQ(nullptr, ZELWindowUpdateBackgroundBrush(window_, s.dc, 0)) << "no skin, no brush";
}

TEST_F(SkinState, FileIcons) {
  // An icon file of one 16 x 16 32-bit image.
  std::string image;
  // Writes a number low byte first, as the icon format stores it: 40 in four bytes becomes 28 00
  // 00 00.
  auto put = [&](std::string* out, unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  // Header size, width and height of the bitmap. The height is 32 for a 16-row icon because an
  // icon's bitmap counts the colour rows and the mask rows together.
  for (unsigned v : {40u, 16u, 32u}) put(&image, v, 4);
  put(&image, 1, 2);
  put(&image, 32, 2);
  // The rest of the 40-byte header: 16 bytes are written so far, and 24 zero bytes complete it.
  image.append(24, '\0');
  for (int i = 0; i < 256; ++i) image += std::string("\x20\x40\x80\xFF", 4);
  // The one-bit mask: each row of 16 bits is padded to 4 bytes, and 16 rows make 64.
  image.append(64, '\0');
  std::string ico;
  for (unsigned v : {0u, 1u, 1u}) put(&ico, v, 2);
  for (unsigned v : {16u, 16u, 0u, 0u}) put(&ico, v, 1);
  put(&ico, 1, 2);
  put(&ico, 32, 2);
  // The size is 40 + 1024 + 64 = 1128 bytes.
  put(&ico, static_cast<unsigned>(image.size()), 4);
  // The image begins after the 6-byte file header and one 16-byte entry, at offset 22.
  put(&ico, 22, 4);
  Write(Host("Main.IcO"), ico + image);
  Write(Host("Tool.ExE"), "not a program");
  // With 400 characters the name alone is longer than MAX_PATH.
  std::string longName(400, 'n');
  struct {
    const char* rule;
    std::string path;
    int size;
    bool icon;
  } cases[] = {
      {"an icon file, extension in mixed case", Sys("Main.IcO"), 1, true},
      {"a program file is read for its icons, never the shell's", Sys("Tool.ExE"), 2, false},
      {"a missing document: the shell's icon for its type", Sys("missing.txt"), 1, true},
      {"a long missing path", Sys(longName + ".txt"), 2, true},
      {"a folder", system_, 2, false},
      {"a folder through zel:", "zel:" + system_, 2, false},
      {"no dot", Sys("README"), 1, false},
  };
  for (const auto& c : cases) {
    HICON icon = ZELLoadFileIcon(c.size, c.path.c_str());
    EXPECT_EQ(c.icon, icon != nullptr) << c.rule;
    if (!icon) continue;
    ICONINFO info{};
    // GetIconInfo creates two bitmaps that belong to the caller, so both are deleted below.
    ASSERT_TRUE(GetIconInfo(icon, &info)) << c.rule;
    BITMAP bitmap{};
    GetObjectA(info.hbmColor, sizeof bitmap, &bitmap);
    // Size 1 asks for the system's small icon width; the other size used here, 2, asks for the
    // large one.
    EXPECT_EQ(GetSystemMetrics(c.size == 1 ? SM_CXSMICON : SM_CXICON), bitmap.bmWidth) << c.rule;
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EXPECT_TRUE(DestroyIcon(icon)) << c.rule << ": the caller's own icon";
  }
}

// The window's shape is built again for a new size or a state with another layer, and kept when
// the window is sized again to the size it has.
TEST_F(SkinState, TheShapeIsBuiltAgainForANewSizeOrLayerOnly) {
  skin_->source.window = window_;
  // GetWindowRgn copies into a region that must already exist. For a window without a shape it
  // returns ERROR, and the box stays all zero.
  const auto shapeBox = [&] {
    RECT box{};
    HRGN shape = CreateRectRgn(0, 0, 0, 0);
    if (GetWindowRgn(window_, shape) != ERROR) GetRgnBox(shape, &box);
    DeleteObject(shape);
    return box;
  };
  ASSERT_TRUE(ZELSkinApplyWindowRegion(window_, skin_, window_));
  ASSERT_TRUE(skin_->frame.windowRegion.IsSet());
  // Held, so that a region built anew cannot take the same record.
  LockedPtr<HandleHolder> held = skin_->frame.windowRegion;
  EXPECT_EQ(100, shapeBox().right);
  EXPECT_EQ(50, shapeBox().bottom);
  // Each step starts from the size and state the one before left. A null state leaves the state
  // alone.
  struct Step {
    const char* what;
    int width, height;
    const char* state;
    bool rebuilt;
  } steps[] = {
      {"the same size", 100, 50, nullptr, false},
      {"a new size", 120, 60, nullptr, true},
      {"a state with another layer", 120, 60, "maximized", true},
      {"the same size again", 120, 60, nullptr, false},
      {"back to the first layer", 120, 60, "default", true},
  };
  for (const Step& step : steps) {
    SetWindowPos(window_, nullptr, 0, 0, step.width, step.height, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    if (step.state) ZELSkinSetState(skin_.get(), step.state);
    ASSERT_TRUE(ZELSkinApplyWindowRegion(window_, skin_, window_)) << step.what;
    // Compares the region records by address: the same record means the shape was kept, another
    // one means it was built again.
    EXPECT_EQ(step.rebuilt, held.get() != skin_->frame.windowRegion.get()) << step.what;
    // Holds the current region for the next step's comparison.
    held = skin_->frame.windowRegion;
    const RECT box = shapeBox();
    EXPECT_EQ(step.width, box.right) << step.what;
    EXPECT_EQ(step.height, box.bottom) << step.what;
  }
  // Takes out the size messages that the state switches left in the queue, before the window is
  // destroyed.
  PostedSizes();
}

TEST_F(SkinState, ProgramWindowIconsAndFontsComeAndGo) {
  ZELWindowPtr record = ZELCreateWindowParam(window_, nullptr, "icons", 0);
  ASSERT_TRUE(record.IsSet());
  EXPECT_TRUE(ZELWindowSetModuleIcons(window_));
  ASSERT_TRUE(record->bigIcon.IsSet() && record->smallIcon.IsSet());
  // The window must report the very handles the record holds, not copies.
  EXPECT_EQ(reinterpret_cast<LRESULT>(record->bigIcon->handle), SendMessageA(window_, WM_GETICON, ICON_BIG, 0));
  EXPECT_EQ(reinterpret_cast<LRESULT>(record->smallIcon->handle), SendMessageA(window_, WM_GETICON, ICON_SMALL, 0));

  record->font = CreateFontA(12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans");
  record->secondFont = CreateFontA(12, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans");
  // After a successful call the system owns the region, so it is not deleted here.
  SetWindowRgn(window_, CreateRectRgn(0, 0, 50, 50), FALSE);
  HWND child = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, window_, nullptr, nullptr, nullptr);
  // The call succeeds for a child window too, but the fonts in the parent's record must survive
  // it.
  EXPECT_TRUE(ZELWindowReleaseSkinResources(child));
  EXPECT_NE(nullptr, record->font) << "a child leaves its program window's fonts";
  EXPECT_TRUE(ZELWindowReleaseSkinResources(window_));
  EXPECT_EQ(nullptr, record->font);
  EXPECT_EQ(nullptr, record->secondFont);
  // An empty region is needed to receive the copy; ERROR then means the window has no shape. This
  // one stays ours and is deleted.
  HRGN shape = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(ERROR, GetWindowRgn(window_, shape)) << "the shape region is gone";
  DeleteObject(shape);
  DestroyWindow(child);
  EXPECT_FALSE(ZELWindowReleaseSkinResources(child)) << "a window that no longer exists";
}

TEST_F(SkinState, ShellTypesByExtension) {
  struct {
    const char* name;
    const char* type;
  } cases[] = {{"notes.TXT", "text"}, {"photo.png", "PNG"}, {"strange.zzqq", "document"}};
  for (const auto& c : cases) {
    SHFILEINFOA info{};
    // With SHGFI_USEFILEATTRIBUTES the shell goes by the name and the given attributes, so none of
    // these files has to exist.
    ASSERT_NE(
        0u, SHGetFileInfoA(c.name, FILE_ATTRIBUTE_NORMAL, &info, sizeof info, SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES))
        << c.name;
    // Looks for part of the type name without regard to case, since the full wording can differ
    // between systems.
    EXPECT_NE(nullptr, strcasestr(info.szTypeName, c.type)) << c.name << ": " << info.szTypeName;
    // No icon was asked for, so there is no handle to destroy.
    EXPECT_EQ(nullptr, info.hIcon);
  }
  SHFILEINFOA info{};
  EXPECT_EQ(0u, SHGetFileInfoA(Sys("absent.txt").c_str(), 0, &info, sizeof info, SHGFI_ICON))
      << "without the attributes flag the file must exist";
}

}  // namespace
