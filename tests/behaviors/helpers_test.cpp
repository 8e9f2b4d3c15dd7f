// The behaviors' helpers: window regions cut from a picture's transparency, wide texts, cached
// texts, BMP files, and the element readers on a real page in a real program window (attributes,
// checked state into a skin, focus).
#include <gtest/gtest.h>
#include <platform/controls.h>
#include <platform/files.h>
#include <platform/gdi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/heapptr.h"
#include "base/imagerecords.h"
#include "behaviors/elementhelpers.h"
#include "browser/ibc.h"
#include "browser/lookups.h"
#include "browser/siteservices.h"
#include "paint/skinhelpers.h"
#include "windows/fixture.h"

using namespace wintest;

namespace {

// A 32-bit bottom-up DIB section whose alpha is 0 at the listed pixels (x, y in image lines).
HBITMAP AlphaPicture(int width, int height, std::vector<POINT> clear, BYTE alpha = 255) {
  // A positive biHeight makes the section bottom-up, which the row arithmetic below depends on.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  // The pixel memory belongs to the bitmap and goes with it, so the caller only has to call
  // DeleteObject on the returned handle.
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* pixels = static_cast<BYTE*>(bits);
  // A pixel takes four bytes and alpha is the last of them; the colour bytes are not written.
  for (int i = 0; i < width * height; ++i) pixels[i * 4 + 3] = alpha;
  // Bottom-up: image line y is memory row height - 1 - y.
  for (const POINT& p : clear) pixels[((height - 1 - p.y) * width + p.x) * 4 + 3] = 0;
  return bitmap;
}

// Each case builds a 4 x 3 picture and probes the region made from it. Right and bottom edges are
// exclusive: with the box 0, 0, 4, 3 the last point inside is (3, 2), and (4, 0) is already out.
TEST(BehaviorHelpers, RegionsKeepTheOpaquePixelsOfAPicture) {
  const struct {
    const char* what;
    BYTE alpha;
    std::vector<POINT> holes;
    RECT box;       // the region's bounding box
    POINT inside;   // a point in the region (x -1: none)
    POINT outside;  // a point not in it
  } cases[] = {
      {"opaque", 255, {}, {0, 0, 4, 3}, {3, 2}, {4, 0}},
      {"transparent", 0, {}, {0, 0, 0, 0}, {-1, -1}, {0, 0}},
      // The hole is at image line 0 (the top), so a mistaken row order would cut the bottom.
      {"one hole", 255, {{1, 0}}, {0, 0, 4, 3}, {1, 2}, {1, 0}},
  };
  for (const auto& c : cases) {
    HBITMAP picture = AlphaPicture(4, 3, c.holes, c.alpha);
    HRGN region = RegionFromBitmapAlpha(picture, nullptr);
    // Holds for the fully transparent picture too: it gives an empty region with an all-zero box,
    // not a null handle.
    ASSERT_NE(nullptr, region) << c.what;
    RECT box{};
    GetRgnBox(region, &box);
    EXPECT_EQ(RectText(c.box), RectText(box)) << c.what;
    if (c.inside.x >= 0) {
      EXPECT_TRUE(PtInRegion(region, c.inside.x, c.inside.y)) << c.what;
    }
    EXPECT_FALSE(PtInRegion(region, c.outside.x, c.outside.y)) << c.what;
    // The region is a new object owned by the caller, separate from the picture, so both are
    // deleted in every round.
    DeleteObject(region);
    DeleteObject(picture);
  }
  // Not a 32-bit picture: no region.
  EXPECT_EQ(nullptr, RegionFromBitmapAlpha(nullptr, nullptr));
}

TEST(BehaviorHelpers, WideTextsAndCachedTexts) {
  const struct {
    const char16_t* text;
    WCHAR character, replacement;
    const char16_t* out;
  } removals[] = {
      {u"a#b#c", u'#', 0, u"abc"},
      {u"##", u'#', 0, u""},
      {u"a#b", u'#', u'-', u"a-b"},
      {u"abc", u'#', 0, u"abc"},
  };
  for (const auto& r : removals) {
    std::u16string text = r.text;
    // Works in place on the string's own buffer. The u16string keeps its old length after a
    // removal, so the result is read through c_str(), up to the new terminator.
    WideStrRemoveChar(r.character, r.replacement, text.data());
    EXPECT_EQ(std::u16string(r.out), std::u16string(text.c_str()));
  }

  // %s takes the wide arguments and %S the narrow "color". The result has 21 characters, so index
  // 21 + 7 = 28 lies in the room that the leading 8 asks for. The holder frees the block.
  HeapBlockPtr<WCHAR> formatted(WideFormatAlloc(8, u"%s-%s-layer%d-%S", u"-zel", u"big", 2, "color"));
  ASSERT_TRUE(formatted);
  EXPECT_EQ(std::u16string(u"-zel-big-layer2-color"), std::u16string(formatted.get()));
  // The spare room is zeroed.
  EXPECT_EQ(0, formatted.get()[21 + 7]);

  // A call without a buffer leaves the cursor on the text; a call with one copies the text and
  // empties the cursor. That is why "other" is ignored while "def" is still held, and why the last
  // call, with neither text nor default, gives "".
  char* cursor = nullptr;
  EXPECT_STREQ("def", TakeCachedText("def", &cursor, nullptr, 0));  // an empty cursor takes the default
  EXPECT_STREQ("def", cursor);
  // Room for two characters and the terminator, so "def" arrives as "de".
  char out[3];
  EXPECT_STREQ("de", TakeCachedText("other", &cursor, out, sizeof out));  // cut to the buffer
  EXPECT_EQ(nullptr, cursor);
  EXPECT_STREQ("", TakeCachedText(nullptr, &cursor, out, sizeof out));
}

// A file that cannot be opened reads as an empty string. Binary mode keeps the bytes as stored,
// which the size and memcmp checks need.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Saves a 2 x 2 picture and checks the file byte by byte, then makes two saves fail and checks
// that the good file is unchanged.
TEST(BehaviorHelpers, BitmapsAreSavedAsWholeBmpFilesOrNotAtAll) {
  char folder[] = "/tmp/zelcc-bmp-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 2;
  info.bmiHeader.biHeight = 2;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  // 2 x 2 pixels of 4 bytes each. Rows of 8 bytes are already a multiple of four, so there is no
  // padding to count.
  info.bmiHeader.biSizeImage = 16;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const DWORD pixels[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF123456};
  std::memcpy(bits, pixels, sizeof pixels);

  const std::string path = std::string(folder) + "/shot.bmp";
  ASSERT_TRUE(SaveBitmapToFile(path.c_str(), &info, bitmap));
  const std::string file = ReadFile(path);
  // File header, info header and pixels: 14 + 40 + 16 = 70 bytes, with the pixels starting at 14 +
  // 40 = 54. The size and offset fields read below must say the same.
  ASSERT_EQ(14u + 40u + 16u, file.size());
  EXPECT_EQ("BM", file.substr(0, 2));
  DWORD size = 0, offset = 0;
  // Copied out with memcpy because the field at byte 2 is not aligned for a DWORD.
  std::memcpy(&size, file.data() + 2, 4);
  std::memcpy(&offset, file.data() + 10, 4);
  EXPECT_EQ(70u, size);
  EXPECT_EQ(54u, offset);
  // The pixels must follow in the section's own memory order, with no row flipped and no channel
  // swapped.
  EXPECT_EQ(0, std::memcmp(file.data() + 54, pixels, sizeof pixels));

  // A folder that does not exist: nothing written, nothing left behind.
  const std::string missing = std::string(folder) + "/no/such.bmp";
  EXPECT_FALSE(SaveBitmapToFile(missing.c_str(), &info, bitmap));
  // Bits that cannot be read: the earlier file stays as it was, no partial file appears.
  EXPECT_FALSE(SaveBitmapToFile(path.c_str(), &info, nullptr));
  EXPECT_EQ(file, ReadFile(path));
  EXPECT_NE(0, access((path + ".part").c_str(), F_OK));
  DeleteObject(bitmap);
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// Fixture for tests that need a live document. Open stores the window in window_, so TearDown
// destroys it even when a failed ASSERT leaves the test early; a test opens one page, as a second
// Open would overwrite the handle.
class ElementHelpers : public ::testing::Test {
 protected:
  void SetUp() override { SetUpProcess(); }
  void TearDown() override {
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
  }
  // Registers the markup under its name before the window is created on its URL, then waits until
  // the page is ready, so callers can look up elements at once. The checks are EXPECTs because
  // ASSERT cannot be used in a function that returns a value.
  ZELContainerPtr Open(const std::string& name, const std::string& markup) {
    Entry("helpers\\" + name, markup);
    const std::string url = Url("helpers\\" + name);
    const LONG position[4] = {0, 0, 320, 240};
    ZELIBCCreate("helpers", "Helpers", url.c_str(), position, nullptr, nullptr, WB_ALLOWSZEL | WB_VISIBLE, 0, &window_,
                 {}, {});
    EXPECT_TRUE(WaitReady(window_));
    ZELContainerPtr container = ContainerOf(window_);
    // The browser comes with a reference of its own, which is released once the size is set.
    if (IWebBrowser2* browser = ZELIBCGetWebBrowser(container->renderer)) {
      browser->put_Width(320);
      browser->put_Height(240);
      browser->Release();
    }
    return container;
  }
  // The element of that id (AddRef'd), or null.
  static IHTMLElement* ById(const ZELContainerPtr& container, const char16_t* id) {
    IHTMLDocument2* document = ZELGetContainerDocument(container);
    if (!document) return nullptr;
    // getElementById belongs to IHTMLDocument3, not IHTMLDocument2, hence the second interface.
    // Starting from null lets the check below notice a failed query.
    IHTMLDocument3* third = nullptr;
    document->QueryInterface(IID_IHTMLDocument3, reinterpret_cast<void**>(&third));
    document->Release();
    if (!third) return nullptr;
    IHTMLElement* element = nullptr;
    BSTR name = SysAllocString(id);
    third->getElementById(name, &element);
    SysFreeString(name);
    third->Release();
    return element;
  }
  HWND window_ = nullptr;
};

// Separates an absent attribute from one that is not a number: "Missing" gives the fallback 100
// with found FALSE, while "page.htm" gives 0 with found TRUE, not the fallback 7.
TEST_F(ElementHelpers, AttributesAreReadAsNumbersAndTexts) {
  ZELContainerPtr container = Open("attributes.htm",
                                   "<html><body><div id=\"d\" Interval=\"50\" Loader=\"page.htm\" "
                                   "Flag=\"yes\">x</div></body></html>");
  IHTMLElement* element = ById(container, u"d");
  ASSERT_NE(nullptr, element);
  const struct {
    const char16_t* name;
    LONG fallback;
    BOOL found;
    LONG number;
    const char* text;  // null: no text
  } cases[] = {
      {u"Interval", 100, TRUE, 50, "50"},
      {u"Loader", 7, TRUE, 0, "page.htm"},
      {u"Missing", 100, FALSE, 100, nullptr},
  };
  for (const auto& c : cases) {
    // -1 is neither TRUE nor FALSE, so the comparison fails unless the reader writes the flag; it
    // is reset before the second reader for the same reason.
    BOOL found = -1;
    EXPECT_EQ(c.number, GetElementAttributeInt(element, c.fallback, &found, c.name));
    EXPECT_EQ(c.found, found);
    found = -1;
    HeapBlockPtr<char> text(GetElementAttributeText(&found, element, c.name));
    EXPECT_EQ(c.found, found);
    if (c.text) {
      EXPECT_STREQ(c.text, text.get());
    } else {
      EXPECT_EQ(nullptr, text.get());
    }
  }
  // Set to TRUE so that the null element has to clear it. Without an element the number is 0, not
  // the fallback 9.
  BOOL found = TRUE;
  EXPECT_EQ(0, GetElementAttributeInt(nullptr, 9, &found, u"Interval"));
  EXPECT_FALSE(found);
  EXPECT_EQ(nullptr, GetElementAttributeText(&found, nullptr, u"Loader"));
  element->Release();
}

// One skin serves all the calls, so each check also depends on what the call before it left
// behind.
TEST_F(ElementHelpers, CheckedInputsReachTheSkinAndFocusHonoursUnselectable) {
  ZELContainerPtr container = Open("inputs.htm",
                                   "<html><body><input id=\"on\" type=\"checkbox\" checked>"
                                   "<input id=\"off\" type=\"checkbox\"><div id=\"plain\">p</div>"
                                   "<input id=\"locked\" unselectable=\"On\"><input id=\"free\"></body></html>");
  ZELSkinPtr skin;
  LockedSkinCreate(&skin);
  ASSERT_TRUE(skin.IsSet());

  IHTMLElement* on = ById(container, u"on");
  IHTMLElement* off = ById(container, u"off");
  IHTMLElement* plain = ById(container, u"plain");
  ASSERT_TRUE(on && off && plain);
  // The return value and layers[1].visible go together: 1 for the checked box, back to 0 for the
  // other.
  EXPECT_TRUE(ZELReadCheckedState(on, skin.operator->()));
  EXPECT_EQ(1, skin->layers[1].visible);
  EXPECT_FALSE(ZELReadCheckedState(off, skin.operator->()));
  EXPECT_EQ(0, skin->layers[1].visible);
  // Not an input: nothing changes.
  EXPECT_FALSE(ZELReadCheckedState(plain, skin.operator->()));
  EXPECT_EQ(0, skin->layers[1].visible);

  // The checked box sets the state name to "selected"; the unchecked one must then replace it, as
  // the same skin still carries it.
  EXPECT_TRUE(ZELSkinStateFromChecked(on, skin.operator->()));
  EXPECT_EQ("selected", skin->stateName);
  EXPECT_FALSE(ZELSkinStateFromChecked(off, skin.operator->()));
  EXPECT_NE("selected", skin->stateName);

  IHTMLElement* locked = ById(container, u"locked");
  IHTMLElement* free = ById(container, u"free");
  ASSERT_TRUE(locked && free);
  // The host gives the focus only while the application is the active one.
  ZELSetApplicationActive(TRUE);
  // The page writes unselectable="On" with a capital, and the refusal must hold for that spelling.
  // The active element is read back from the document, so the return value alone is not enough.
  EXPECT_FALSE(ZELElementTakeFocus(locked));
  EXPECT_NE("locked", Eval(container, "document.activeElement ? document.activeElement.id : ''"));
  EXPECT_TRUE(ZELElementTakeFocus(free));
  EXPECT_EQ("free", Eval(container, "document.activeElement ? document.activeElement.id : ''"));
  EXPECT_FALSE(ZELElementTakeFocus(nullptr));
  // Only EXPECTs stand between the two calls, so a failed check cannot skip this reset.
  ZELSetApplicationActive(FALSE);
  // ById handed out a reference for each of these; they are given back before TearDown destroys
  // the window.
  for (IHTMLElement* e : {on, off, plain, locked, free}) e->Release();
}

}  // namespace
