// A page with a list element in a real program window, with the controls wired as start-up wires
// them: the window procedures' table and the behavior kinds' script routines.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../behaviors/behaviorpage.h"
#include "behaviors/kinds.h"
#include "controls/install.h"
#include "controls/listscript.h"
#include "controls/listview.h"
#include "controls/treescript.h"
#include "controls/treeview.h"
#include "windows/windowpaint.h"

namespace listtest {

inline HRESULT HeaderMembers(DISPPARAMS* params, VARIANT* result, ZELBehavior* behavior, DISPID id, WORD flags) {
  return HeaderInvoke(params, result, behavior, id, flags);
}

// What src/app/main.cpp installs: the window painter (which hands list mouse messages on) and the
// controls.
inline void InstallControls() {
  ZELInstallPaintServices();
  ZELControlsInstall();
  ZELBehaviorKindServices kinds{};
  kinds.listGetDispID = ListViewGetDispID;
  kinds.listInvoke = ListViewInvoke;
  kinds.treeGetDispID = TreeViewGetDispID;
  kinds.treeInvoke = TreeViewInvoke;
  kinds.headerInvoke = HeaderMembers;
  kinds.listViewPrepare = ListViewPrepare;
  kinds.treeViewPrepare = TreeViewPrepare;
  ZELSetBehaviorKindServices(&kinds);
}

class ListPage : public behaviortest::BehaviorPage {
 protected:
  void SetUp() override {
    BehaviorPage::SetUp();
    InstallControls();
  }
  // Opens a page with a 300 x 200 list "list" in report mode with two columns, and the extra body.
  HWND OpenList(const std::string& name, const std::string& extra = "") {
    Open(name, "<div id=\"list\" style=\"behavior:url(#default#ZELListView);width:300px;height:200px\"></div>" +
                   extra + "<script>var list = document.getElementById('list');</script>");
    ZELBehavior* behavior = Behavior("list");
    if (!behavior || !behavior->window) return nullptr;
    Eval("list.SetMode(1); list.AddColumn(0, 'Name', 120); list.AddColumn(1, 'Number', 100); ''");
    return behavior->window;
  }
};

}  // namespace listtest
