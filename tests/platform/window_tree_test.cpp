// Windows and their tree: creation and destruction messages, properties, subclassing, placement,
// classes and search by class and title.
#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/threads.h>
#include <platform/windowing.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string>* g_treeLog = nullptr;
// A window that moves another 100 pixels below its own new place from its WM_WINDOWPOSCHANGING (a
// leader and its follower), with the flags.
struct {
  HWND leader = nullptr, follower = nullptr;
  UINT flags = 0;
} g_follow;

LRESULT CALLBACK TreeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  char name[64] = {0};
  GetWindowTextA(window, name, sizeof name);
  const char* what = nullptr;
  switch (message) {
    case WM_NCCREATE:
      what = "nccreate";
      break;
    case WM_CREATE:
      what = "create";
      // The creation parameter reaches WM_CREATE.
      if (reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams == reinterpret_cast<void*>(1)) return -1;
      break;
    case WM_DESTROY:
      what = "destroy";
      break;
    case WM_NCDESTROY:
      what = "ncdestroy";
      break;
    case WM_WINDOWPOSCHANGING:
      what = "poschanging";
      break;
    case WM_WINDOWPOSCHANGED:
      what = "poschanged";
      break;
    case WM_MOVE:
      what = "move";
      break;
    case WM_SIZE:
      what = "size";
      break;
    default:
      break;
  }
  if (what && g_treeLog) g_treeLog->push_back(std::string(name) + ":" + what);
  if (message == WM_WINDOWPOSCHANGING && window == g_follow.leader) {
    const auto* position = reinterpret_cast<const WINDOWPOS*>(lParam);
    SetWindowPos(g_follow.follower, nullptr, position->x, position->y + 100, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | g_follow.flags);
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

struct TreeTest : ::testing::Test {
  std::vector<std::string> log;
  static void SetUpTestSuite() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = TreeProc;
    wc.cbWndExtra = 16;
    wc.lpszClassName = "TreeTestWindow";
    RegisterClassA(&wc);
  }
  void SetUp() override { g_treeLog = &log; }
  void TearDown() override { g_treeLog = nullptr; }
  HWND Make(const char* name, HWND parent, DWORD style = 0, void* param = nullptr) {
    return CreateWindowExA(0, "TreeTestWindow", name, style | (parent ? WS_CHILD : 0), 10, 20, 100, 50, parent, nullptr,
                           nullptr, param);
  }
};

TEST_F(TreeTest, CreationMessagesAndRefusal) {
  HWND w = Make("a", nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:nccreate", "a:create", "a:size", "a:move"}));
  EXPECT_EQ(Make("refused", nullptr, 0, reinterpret_cast<void*>(1)), nullptr);
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(TreeTest, DestroyGoesChildrenFirstAndDropsProperties) {
  HWND root = Make("root", nullptr);
  HWND child = Make("child", root);
  HWND grandchild = Make("grandchild", child);
  HWND sibling = Make("sibling", root);
  ASSERT_TRUE(SetPropA(root, "Prop", reinterpret_cast<HANDLE>(7)));
  ASSERT_TRUE(SetPropA(child, "Prop", reinterpret_cast<HANDLE>(8)));
  EXPECT_EQ(GetPropA(child, "prop"), reinterpret_cast<HANDLE>(8));  // names compare without case
  EXPECT_EQ(GetParent(grandchild), child);
  EXPECT_EQ(GetAncestor(grandchild, GA_ROOT), root);
  EXPECT_EQ(GetWindow(root, GW_CHILD), child);
  EXPECT_EQ(GetWindow(child, GW_HWNDNEXT), sibling);
  EXPECT_TRUE(IsChild(root, grandchild));

  // Another thread may not destroy them.
  std::thread([root] { EXPECT_FALSE(DestroyWindow(root)); }).join();
  EXPECT_TRUE(IsWindow(root));

  log.clear();
  ASSERT_TRUE(DestroyWindow(root));
  EXPECT_EQ(log,
            (std::vector<std::string>{"grandchild:destroy", "grandchild:ncdestroy", "child:destroy", "child:ncdestroy",
                                      "sibling:destroy", "sibling:ncdestroy", "root:destroy", "root:ncdestroy"}));
  for (HWND w : {root, child, grandchild, sibling}) EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(GetPropA(root, "Prop"), nullptr);
  EXPECT_EQ(GetPropA(child, "Prop"), nullptr);
}

TEST_F(TreeTest, PropertiesEnumerateAndRemove) {
  HWND w = Make("p", nullptr);
  SetPropA(w, "One", reinterpret_cast<HANDLE>(1));
  SetPropA(w, "Two", reinterpret_cast<HANDLE>(2));
  SetPropA(w, "One", reinterpret_cast<HANDLE>(3));  // replaces
  std::vector<std::string> names;
  static std::vector<std::string>* out;
  out = &names;
  EXPECT_EQ(EnumPropsA(w,
                       [](HWND, LPCSTR name, HANDLE data) -> BOOL {
                         out->push_back(std::string(name) + "=" + std::to_string(reinterpret_cast<UINT_PTR>(data)));
                         return TRUE;
                       }),
            TRUE);
  EXPECT_EQ(names, (std::vector<std::string>{"One=3", "Two=2"}));
  EXPECT_EQ(RemovePropA(w, "One"), reinterpret_cast<HANDLE>(3));
  EXPECT_EQ(GetPropA(w, "One"), nullptr);
  // An atom names the property "#<atom>"; a name longer than a short string's buffer finds its own.
  SetPropA(w, MAKEINTATOM(12), reinterpret_cast<HANDLE>(4));
  SetPropA(w, "A PROPERTY WITH A LONG NAME", reinterpret_cast<HANDLE>(5));
  EXPECT_EQ(GetPropA(w, "#12"), reinterpret_cast<HANDLE>(4));
  EXPECT_EQ(GetPropA(w, MAKEINTATOM(12)), reinterpret_cast<HANDLE>(4));
  EXPECT_EQ(GetPropA(w, "a property with a long name"), reinterpret_cast<HANDLE>(5));
  EXPECT_EQ(GetPropA(w, "a property with a long nam"), nullptr);
  DestroyWindow(w);
}

WNDPROC g_previous = nullptr;
LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) return 77;
  return CallWindowProcA(g_previous, window, message, wParam, lParam);
}

TEST_F(TreeTest, WindowWordsAndSubclassing) {
  HWND w = Make("words", nullptr);
  EXPECT_EQ(SetWindowLongPtrA(w, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), 1234);
  SetWindowLongPtrA(w, 8, 0x55);
  EXPECT_EQ(GetWindowLongPtrA(w, 8), 0x55);
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrA(w, 16), 0);  // past the extra bytes
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  g_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass)));
  EXPECT_EQ(g_previous, TreeProc);
  EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 77);
  EXPECT_TRUE(SetWindowTextA(w, "renamed"));  // passes through to the class procedure
  char text[32];
  EXPECT_EQ(GetWindowTextA(w, text, sizeof text), 7);
  EXPECT_STREQ(text, "renamed");
  char cls[32];
  EXPECT_EQ(GetClassNameA(w, cls, sizeof cls), 14);
  EXPECT_STREQ(cls, "TreeTestWindow");
  DestroyWindow(w);
}

// Another thread of the process may subclass a window (as a walk over a window's children
// subclasses those that other threads made); the window's own thread then calls the new procedure.
TEST_F(TreeTest, AnotherThreadSubclassesTheWindow) {
  HWND w = Make("foreign", nullptr);
  ASSERT_EQ(SendMessageA(w, WM_USER, 0, 0), 0);
  LONG_PTR replaced = 0;
  std::thread([&] { replaced = SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass)); }).join();
  g_previous = reinterpret_cast<WNDPROC>(replaced);
  EXPECT_EQ(g_previous, TreeProc);
  EXPECT_EQ(GetWindowLongPtrA(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(Subclass));
  EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 77);
  DestroyWindow(w);
}

TEST_F(TreeTest, PlacementMessagesAndCoordinates) {
  HWND parent = Make("parent", nullptr);
  HWND child = Make("child", parent);
  log.clear();
  ASSERT_TRUE(MoveWindow(child, 5, 6, 30, 40, TRUE));
  EXPECT_EQ(log, (std::vector<std::string>{"child:poschanging", "child:poschanged", "child:move", "child:size"}));
  log.clear();
  SetWindowPos(child, nullptr, 0, 0, 30, 40, SWP_NOMOVE | SWP_NOZORDER);  // nothing changes: no move or size
  EXPECT_EQ(log, (std::vector<std::string>{"child:poschanging", "child:poschanged"}));
  RECT r;
  GetWindowRect(child, &r);
  EXPECT_EQ(r.left, 15);
  EXPECT_EQ(r.top, 26);
  EXPECT_EQ(r.right, 45);
  GetClientRect(child, &r);
  EXPECT_EQ(r.right, 30);
  EXPECT_EQ(r.bottom, 40);
  POINT p{1, 1};
  ClientToScreen(child, &p);
  EXPECT_EQ(p.x, 16);
  ScreenToClient(parent, &p);
  EXPECT_EQ(p.x, 6);
  EXPECT_FALSE(IsWindowVisible(child));
  ShowWindow(parent, SW_SHOW);
  ShowWindow(child, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
  // Showing asks for a paint; the default procedure validates it.
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
  DispatchMessageA(&msg);
  while (PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_FALSE(GetUpdateRect(parent, nullptr, FALSE));
  DestroyWindow(parent);
}

// A window placed from the handler of another's placement with SWP_ASYNCWINDOWPOS (a follower moved
// with its leader) is placed once the other's placement is done, before SetWindowPos returns: the
// screen, told of each window as its placement ends, has the leader at its new place first. Without
// the flag it is placed at once.
TEST_F(TreeTest, APlacementAskedAsynchronouslyDuringAnotherComesAfterIt) {
  HWND leader = Make("leader", nullptr);
  HWND follower = Make("follower", nullptr);
  const std::vector<std::string> leaderMoves = {"leader:poschanging", "leader:poschanged", "leader:move"};
  const std::vector<std::string> followerMoves = {"follower:poschanging", "follower:poschanged", "follower:move"};
  const struct {
    UINT flags;
    std::vector<std::string> order;
  } cases[] = {
      {SWP_ASYNCWINDOWPOS,
       {leaderMoves[0], leaderMoves[1], leaderMoves[2], followerMoves[0], followerMoves[1], followerMoves[2]}},
      {0, {leaderMoves[0], followerMoves[0], followerMoves[1], followerMoves[2], leaderMoves[1], leaderMoves[2]}},
  };
  int x = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    g_follow = {leader, follower, c.flags};
    log.clear();
    x += 50;
    ASSERT_TRUE(SetWindowPos(leader, nullptr, x, 70, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    g_follow = {};
    EXPECT_EQ(log, c.order);
    RECT r;
    GetWindowRect(follower, &r);
    EXPECT_EQ(r.left, x);
    EXPECT_EQ(r.top, 170);
  }
  DestroyWindow(follower);
  DestroyWindow(leader);
}

TEST_F(TreeTest, ClassesAndSearch) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "SearchClass";
  ASSERT_NE(RegisterClassA(&wc), 0);
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  HWND a = CreateWindowExA(0, "SearchClass", "first", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  HWND b = CreateWindowExA(0, "searchclass", "second", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, "SearchClass", "first"), a);
  EXPECT_EQ(FindWindowA("SEARCHCLASS", "second"), b);
  EXPECT_EQ(FindWindowA("SearchClass", "third"), nullptr);
  EXPECT_FALSE(UnregisterClassA("SearchClass", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  DestroyWindow(a);
  DestroyWindow(b);
  EXPECT_TRUE(UnregisterClassA("SearchClass", nullptr));
  EXPECT_EQ(CreateWindowExA(0, "SearchClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
}

// A minimised window takes the windows it owns, and theirs, off the screen, and the activation
// goes to none of them: to the program's window that was active last beside them. Restored, it
// brings back what it took, not what the program hid or showed itself meanwhile.
TEST_F(TreeTest, AMinimisedOwnerHidesItsOwnedWindowsAndRestoredShowsThem) {
  HWND other = Make("other", nullptr, WS_VISIBLE | WS_POPUP);
  HWND owner = Make("owner", nullptr, WS_VISIBLE | WS_POPUP);
  const auto owned = [&](const char* name, HWND by, DWORD style) {
    return CreateWindowExA(0, "TreeTestWindow", name, style | WS_POPUP, 0, 0, 10, 10, by, nullptr, nullptr, nullptr);
  };
  HWND tool = owned("tool", owner, WS_VISIBLE);
  HWND nested = owned("nested", tool, WS_VISIBLE);  // owned by an owned window
  HWND kept = owned("kept", owner, 0);              // hidden by the program throughout
  HWND later = owned("later", owner, WS_VISIBLE);   // hidden by the program while the owner is minimised
  ASSERT_TRUE(other && owner && tool && nested && kept && later);
  const auto visible = [&] {
    std::string shown;
    for (HWND w : {tool, nested, kept, later}) shown += IsWindowVisible(w) ? "1" : "0";
    return shown;
  };
  SetActiveWindow(other);
  SetActiveWindow(owner);
  SetActiveWindow(tool);  // the owned window is active as the owner goes
  ASSERT_EQ(tool, GetActiveWindow());

  ShowWindow(owner, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(owner));
  EXPECT_EQ("0000", visible());
  EXPECT_EQ(other, GetActiveWindow()) << "the activation went past the owner's windows";
  EXPECT_EQ(other, GetFocus());
  // An owned window of the minimised owner takes no activation that a window going hands on.
  ShowWindow(later, SW_SHOWNA);
  ShowWindow(other, SW_HIDE);
  EXPECT_NE(later, GetActiveWindow());
  ShowWindow(later, SW_HIDE);

  ShowWindow(owner, SW_RESTORE);
  EXPECT_FALSE(IsIconic(owner));
  EXPECT_EQ("1100", visible()) << "the windows it took come back; the program's own hides stay";
  // Minimised again and restored as maximised: the same windows go and come back.
  ShowWindow(owner, SW_SHOWMINIMIZED);
  EXPECT_EQ("0000", visible());
  ShowWindow(owner, SW_MAXIMIZE);
  EXPECT_EQ("1100", visible());
  DestroyWindow(owner);
  EXPECT_FALSE(IsWindow(tool) || IsWindow(nested));
  DestroyWindow(other);
}

}  // namespace
