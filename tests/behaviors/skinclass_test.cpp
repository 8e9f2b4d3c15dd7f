// A skinned element whose skin class changes while the page shows it: the new class's look on the
// window surface, its state set from the page, and a state set the element was given kept across
// the change.
#include <gtest/gtest.h>
#include <platform/files.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "behaviorpage.h"
#include "behaviors/script.h"
#include "package/classfiles.h"
#include "paint/skinreader.h"

using behaviortest::PaintedPage;

namespace {

// Two one-layer button skins: blue-grey and brick red.
constexpr char kClassSkins[] =
    "@define #p79ClassA as public\r\n"
    "\tlayer1\r\n\t\ttype: vector\r\n"
    "\t\tstate\r\n\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF405060\r\n"
    "@define #p79ClassB as public\r\n"
    "\tlayer1\r\n\t\ttype: vector\r\n"
    "\t\tstate\r\n\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FFC03020\r\n";

void DefineClassSkins() {
  static const bool defined = behaviortest::DefineSkinClasses(kClassSkins, "skinclass");
  ASSERT_TRUE(defined);
}

class SkinClass : public PaintedPage {};

TEST_F(SkinClass, ANewClassRepaintsTheElementWithItsSkinAndKeepsAGivenStateSet) {
  DefineClassSkins();
  Open("skinclass.htm",
       "<style>.a{-zel-class:'#p79ClassA'} .b{-zel-class:'#p79ClassB';-zel-stateset:'calm'}</style>"
       "<div id=\"b\" class=\"a\" style=\"behavior:url(#default#ZELButton);"
       "position:absolute;left:10px;top:10px;width:80px;height:30px\"></div>");
  ShowWindow(window_, SW_SHOW);
  server_ = FindIEServer(window_);
  ASSERT_NE(nullptr, server_);
  Repaint();
  ZELBehavior* button = Behavior("b");
  ASSERT_NE(nullptr, button);
  ASSERT_TRUE(button->skin.IsSet());
  EXPECT_EQ(0x405060u, Pixel(50, 25));
  EXPECT_STREQ("#p79ClassA", button->skinClassName.data);
  EXPECT_EQ("", button->skin->stateName) << "no state set given: the skin follows the element's state";

  // The page gives the element the other class: its skin and the state set its rule names.
  Eval("document.getElementById('b').className = 'b'");
  Repaint();
  EXPECT_EQ(0xC03020u, Pixel(50, 25));
  EXPECT_STREQ("#p79ClassB", button->skinClassName.data);
  EXPECT_EQ("calm", button->skin->stateName);

  // A state set the page chose for the element stays with it through the next class change.
  VARIANT hot;
  hot.vt = VT_BSTR;
  hot.bstrVal = SysAllocString(u"hot");
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&hot, &named, 1, 1};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(S_OK, button->InvokeEx(ZELDISPID_STATESET, 0, DISPATCH_PROPERTYPUT, &params, &result, nullptr, nullptr));
  VariantClear(&hot);
  ASSERT_EQ("hot", button->skin->stateName);
  Eval("document.getElementById('b').className = 'a'");
  Repaint();
  EXPECT_EQ(0x405060u, Pixel(50, 25));
  EXPECT_EQ("hot", button->skin->stateName);
}

}  // namespace
