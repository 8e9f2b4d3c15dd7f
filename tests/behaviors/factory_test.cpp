// The factory: names to kinds, with their painter flags, z-order and events mask, in containers of
// the program's own mode and in plain ones.
#include "behaviors/factory.h"

#include <gtest/gtest.h>

#include <string>

#include "base/idtable.h"
#include "behaviors/behavior.h"
#include "browser/zelapp.h"

namespace {

// The flags word is the only difference between the containers made here: WB_ALLOWSZEL gives the
// program's own mode, 0 a plain one. InitNew comes first because the flags are written through the
// object it creates.
ZELContainerPtr NewContainer(DWORD flags) {
  ZELContainerPtr container;
  container.InitNew();
  container->flags = flags;
  return container;
}

// Runs each name through ZELFindBehavior in one of two containers. The rows pin down that case is
// ignored while the kind name keeps the caller's spelling, that a trailing space is refused, and
// that a plain container still yields ZELForm, ZELDummy and ZELOverlayWindow but not ZELImage or
// ZELBase.
TEST(BehaviorFactory, NamesGiveKindsFlagsAndMasks) {
  const ZELContainerPtr own = NewContainer(WB_ALLOWSZEL);
  const ZELContainerPtr plain = NewContainer(0);
  // In rows whose hr is not S_OK the fields after it are fillers; the loop moves on before reading
  // them. className is what follows the first '#' with further '#' removed, so "ZELImage#a#b"
  // gives "ab".
  struct Case {
    const char16_t* name;
    bool ownMode;
    HRESULT hr;
    LONG kind;
    DWORD painterFlags;
    LONG zOrder;
    DWORD mask;
    const char* kindName;
    const char16_t* className;
  } cases[] = {
      {u"ZELButton", true, S_OK, ZELKIND_BUTTON, 0x22022, 1, 0xFFFFFFFF, "ZELButton", u""},
      {u"zelbutton", true, S_OK, ZELKIND_BUTTON, 0x22022, 1, 0xFFFFFFFF, "zelbutton", u""},
      {u"ZELButton ", true, E_NOINTERFACE, 0, 0, 0, 0, nullptr, nullptr},
      {u"ZELImage#a#b", true, S_OK, ZELKIND_IMAGE, 0x2022, 1, 0xFFFFFFFF, "ZELImage", u"ab"},
      {u"ZELFrame", true, S_OK, ZELKIND_FRAME, 0x22022, 3, 0xFFFFFFFF, "ZELFrame", u""},
      {u"ZELRollover", true, S_OK, ZELKIND_FRAME, 0x2022, 1, 0xFFFFFFFF, "ZELRollover", u""},
      {u"ZELText", true, S_OK, ZELKIND_TEXT, 0x2022, 2, 0xF9, "ZELText", u""},
      {u"ZELScrollBar", true, S_OK, ZELKIND_SCROLLBAR, 0x2022, 4, 0x2F9, "ZELScrollBar", u""},
      {u"ZELAudioScope", true, S_OK, ZELKIND_AUDIOSCOPE, 0x2002, 7, 0x1, "ZELAudioScope", u""},
      {u"ZELRoundRect", true, S_OK, ZELKIND_ROUNDRECT, 0x2022, 3, 0xFFFFFFFF, "ZELRoundRect", u""},
      {u"ZELTreeView", true, S_OK, ZELKIND_TREEVIEW, 0x1000, 0, 0x203, "ZELTreeView", u""},
      {u"ZELNothing", true, E_NOINTERFACE, 0, 0, 0, 0, nullptr, nullptr},
      {u"ZELImage", false, E_NOINTERFACE, 0, 0, 0, 0, nullptr, nullptr},
      {u"ZELBase", false, E_NOINTERFACE, 0, 0, 0, 0, nullptr, nullptr},
      {u"ZELForm", false, S_OK, ZELKIND_FORM, 0x1000, 0, 0x400, "ZELForm", u""},
      {u"zeldummy", false, S_OK, ZELKIND_DUMMY, 0x1000, 0, 0x201, "zeldummy", u""},
      {u"ZELOverlayWindow#x", false, S_OK, ZELKIND_OVERLAYWINDOW, 0x22002, 8, 0, "ZELOverlayWindow", u"x"},
  };
  // Counted after both containers exist, so the comparison at the end sees only ids that the
  // behaviors took and did not give back.
  const DWORD live = IdTableLiveCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    BSTR name = SysAllocString(c.name);
    // Starts as a non-null dummy, so a refused name passes only if the factory itself writes null.
    IElementBehavior* out = reinterpret_cast<IElementBehavior*>(1);
    EXPECT_EQ(c.hr, ZELFindBehavior(c.ownMode ? own : plain, name, nullptr, nullptr, &out));
    SysFreeString(name);
    if (c.hr != S_OK) {
      EXPECT_EQ(nullptr, out);
      continue;
    }
    ASSERT_NE(nullptr, out);
    ZELBehavior* b = ZELBehaviorOf(out);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(c.kind, b->kind);
    EXPECT_EQ(c.painterFlags, ZELBehaviorPainterFlags(b));
    EXPECT_EQ(c.zOrder, b->zOrder);
    EXPECT_EQ(c.mask, b->eventsMask);
    EXPECT_STREQ(c.kindName, b->name.data);
    EXPECT_EQ(std::u16string(c.className), std::u16string(b->behaviorClass));
    EXPECT_TRUE(b->container.IsSet());
    // The engine holds the only reference.
    EXPECT_EQ(0u, out->Release());
  }
  EXPECT_EQ(live, IdTableLiveCount());
}

}  // namespace

namespace {

// Layer -1 leaves the layer part out. "-pressed-tip" brings its own dash, so joining gives
// "-zel-big--pressed-tip", which must shrink to "-zel-big-pressed-tip".
TEST(BehaviorStyleNames, ClassLayerAndDoubledDashes) {
  struct Case {
    const char16_t* name;
    const char16_t* className;
    int layer;
    const char16_t* expected;
  } cases[] = {
      {u"tip", u"big", -1, u"-zel-big-tip"},
      {u"tip", u"", -1, u"-zel-tip"},  // no class: the doubled dash goes
      {u"color", u"big", 2, u"-zel-big-layer2-color"},
      {u"-pressed-tip", u"big", -1, u"-zel-big-pressed-tip"},
      {u"\"a--b\"", u"x", -1, u"-zel-x-\"a--b\""},  // quoted parts are kept
  };
  for (const Case& c : cases) {
    WCHAR out[64];
    ASSERT_TRUE(GetLayerStyleName(c.name, out, 64, u"-zel", c.className, c.layer));
    EXPECT_EQ(std::u16string(c.expected), std::u16string(out));
  }
  // "-zel-big-tip" needs 12 characters and a terminator, so 8 cannot hold it. The buffer is not
  // initialised here; the empty text checked below has to come from the call.
  WCHAR small[8];
  EXPECT_FALSE(GetLayerStyleName(u"tip", small, 8, u"-zel", u"big", -1));
  EXPECT_EQ(std::u16string(), std::u16string(small));  // refused: a cut name could name another property
  EXPECT_FALSE(GetLayerStyleName(nullptr, small, 8, u"-zel", u"big", -1));
  EXPECT_FALSE(GetLayerStyleName(u"tip", small, 8, nullptr, u"big", -1));
}

}  // namespace
