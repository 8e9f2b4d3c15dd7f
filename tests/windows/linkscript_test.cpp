// Script links of drawn markup run in the page of the window that shows them.
#include <gtest/gtest.h>

#include "fixture.h"
#include "paint/linkhover.h"
#include "paint/textout.h"
#include "windows/windowpaint.h"

namespace {

using namespace wintest;

TEST(LinkScripts, AScriptLinkRunsInThePageOfItsWindow) {
  SetUpProcess();
  ZELInstallPaintServices();
  Entry("ls\\page.htm", "<html><head><title>before</title></head><body>page</body></html>");
  HWND window = nullptr;
  ZELIBCCreate("ls", "Link scripts", Url("ls\\page.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &window,
               {}, {});
  ASSERT_TRUE(WaitReady(window));
  const ZELContainerPtr container = ContainerOf(window);
  MarkupLayout* layout = nullptr;
  RECT r{0, 0, 300, 40};
  // The test takes only the layout from this measuring call, to find the link's word in it.
  ASSERT_TRUE(ZELTextOut(&layout, nullptr, "see [link href=js:document.title='clicked']this[/link]", &r, "DejaVu Sans",
                         11, 400, 0, ZELTEXT_MEASURE));
  const MarkupItem* word = nullptr;
  // word points into layout->items, so the layout has to live until the link has been opened and
  // is freed only at the end.
  for (const MarkupItem& i : layout->items)
    if (i.text == u"this") word = &i;
  ASSERT_NE(nullptr, word);
  EXPECT_TRUE(MessageBoxOpenLink(word, container->window, layout));
  // The page loaded with the title "before", so "clicked" can only come from the link's script
  // having run in this very page.
  EXPECT_EQ("clicked", Eval(container, "document.title"));
  MarkupLayoutFree(&layout);
  DestroyWindow(window);
}

}  // namespace
