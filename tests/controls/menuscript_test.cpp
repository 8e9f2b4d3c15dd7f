// The "ZELMenu" class as page script uses it: constructor forms, the automatic command ids, the
// names without an implementation, Destroy, and what Track answers for its options.
#include "menutracking.h"

namespace menutest {
namespace {

class MenuScript : public Tracking {
 protected:
  HWND MenuWindow() { return FindWindowA(kVMenuWindowClass, nullptr); }
  // Whether any menu window shows.
  static bool AnyMenuShown() {
    bool shown = false;
    EnumWindows(
        [](HWND w, LPARAM found) -> BOOL {
          char name[64] = "";
          GetClassNameA(w, name, sizeof name);
          if (std::string(name) == kVMenuWindowClass && IsWindowVisible(w)) *reinterpret_cast<bool*>(found) = true;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&shown));
    return shown;
  }
};

TEST_F(MenuScript, ConstructorFormsAndAutomaticCommandIds) {
  // Automatic ids follow the process's counter (0x10001 first), whatever earlier cases took of it.
  const LONG last = ZELMenuNextCommand();
  EXPECT_GE(last, 0x10001);
  const auto id = [last](LONG n) { return std::to_string(last + n); };
  EXPECT_EQ(Eval("var m = new ZELMenu('m'); [m.AppendString('one', -1), m.AppendString('two', -1)].join()"),
            id(1) + "," + id(2));
  // A menu that was made takes items; a wrong count throws DISP_E_BADPARAMCOUNT.
  const struct {
    const char* arguments;
    const char* answer;
  } cases[] = {
      {"", "-2147352562"},
      {"'a', 'b', 'c'", "-2147352562"},
      {"'a', 'b', 1, 2, 'x', 'y', 'z'", "-2147352562"},
      {"'a'", "3"},
      {"'a', 'PopupMenu'", "3"},
      {"'a', '', 200, -1", "3"},
      {"'a', '', 0, 0, 'shadow ignoreautohide'", "3"},
      {"m, 'child', '', 0, 0, ''", "3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        Eval(std::string("try { new ZELMenu(") + c.arguments + ").AppendString('x', 3) } catch (e) { '' + e.number }"),
        c.answer)
        << c.arguments;
  }
  // Forms that are not listed add an empty item with a new id (three arguments here).
  EXPECT_EQ(Eval("m.AppendString('x', 5, 'y')"), id(3));
  EXPECT_EQ(Eval("m.InsertString('x', 5, 0, 'data')"), id(4));
  EXPECT_EQ(Eval("[m.AppendString('given', 12), m.InsertScript('run', 'void 0', 0), m.AppendSeparator()].join()"),
            "12," + id(5) + ",0");
  EXPECT_EQ(Eval("try { m.AppendString('x') } catch (e) { '' + e.number }"), "-2147352562");
}

TEST_F(MenuScript, UnimplementedNamesResolveButAnswerMemberNotFoundAndDestroyEndsEverything) {
  Eval("var m = new ZELMenu('m'); m.AppendString('one', 1);");
  for (const char* name :
       {"UpdateItem", "SelectItem", "RemoveItem", "SetPosition", "SetSelection", "EnumItems", "SendInput"}) {
    EXPECT_EQ(Eval(std::string("try { m.") + name + "(); 'called' } catch (e) { '' + e.number }"), "-2147352573")
        << name;
  }
  EXPECT_EQ(Eval("m.Destroy()"), "0");
  EXPECT_EQ(Eval("[m.AppendString('x', 1), m.AppendSeparator(), m.InsertScript('a', 'b', 0), m.Show(true), "
                 "m.Track(''), m.Reset(), m.Destroy(), m.UpdateItem(), m.SendInput()].join()"),
            "2,2,2,2,2,2,2,2,2");
}

TEST_F(MenuScript, TrackAnswersByItsOptions) {
  Eval("var m = new ZELMenu('m'); m.AppendString('one', 1); m.AppendString('two', 2);");
  // Without a loop: only 0, and the menu stays on the screen.
  EXPECT_EQ(Eval("var r = m.Track('visible nomodal'); r.length + ':' + r[0]"), "1:0");
  HWND shown = MenuWindow();
  ASSERT_TRUE(shown);
  EXPECT_TRUE(IsWindowVisible(shown));
  EXPECT_EQ(Eval("m.Show(false)"), "0");
  EXPECT_FALSE(IsWindowVisible(shown));

  // "calculatearea" lays the menu out and answers its area; items taller than the 768-pixel
  // screen bring the scroll arrows.
  EXPECT_EQ(Eval("var a = m.Track(100, 50, null, 0, 'calculatearea'); "
                 "[a.length, a[0], a[1].mouseX, a[1].mouseY, a[1].Arrows, a[1].Height > 0].join()"),
            "2,0,100,50,false,true");
  EXPECT_EQ(Eval("var t = new ZELMenu('tall'); for (var i = 0; i < 60; i++) t.AppendString('row ' + i, i + 1);"
                 "var b = t.Track('calculatearea'); [b[1].Arrows, b[1].Height <= 768].join()"),
            "true,true");

  // "takefocus" alone tracks without showing: the loop sees the window hidden at its first message.
  bool visibleInLoop = true;
  wintest::PumpUntil([] { return false; }, 100);  // what earlier steps left in the queue
  Queue([&] { visibleInLoop = AnyMenuShown(); });
  wintest::ClearRecords();
  EXPECT_EQ(Eval("var f = m.Track('takefocus'); f.length + ':' + f[1]"), "2:-1");
  EXPECT_FALSE(visibleInLoop);
  EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"after:-1:4"}));

  // A modal track answers the chosen command.
  wintest::PumpUntil([] { return false; }, 100);
  for (UINT key : {VK_DOWN, VK_DOWN, VK_RETURN}) QueueKey(key);
  wintest::ClearRecords();
  EXPECT_EQ(Eval("m.Track()[1]"), "2");
  EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"after:2:4"}));
}

}  // namespace
}  // namespace menutest
