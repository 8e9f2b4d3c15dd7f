// The file and folder pickers end to end: a thread opens the picker as the page functions do, the
// test finds the dialog and drives it with messages, as a person would with the mouse.
#include <platform/commdlg.h>
#include <platform/files.h>
#include <platform/process.h>
#include <platform/threads.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "controls_support.h"

namespace {

using namespace ctl_test;

// A folder with a.txt, b.txt and c.log, in the system's form.
struct PickerFixture {
  std::string folder;
  PickerFixture() {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // GetTempPathA ends its path with a backslash, so the name is appended directly. The process
    // id and the low 16 bits of this object's address keep fixtures of parallel runs apart.
    folder = std::string(temp) + "zelcc-pickers-" + std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFF);
    CreateDirectoryA(folder.c_str(), nullptr);
    for (const char* name : {"a.txt", "b.txt", "c.log"}) {
      HANDLE f = CreateFileA((folder + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      DWORD written;
      WriteFile(f, "x", 1, &written, nullptr);
      CloseHandle(f);
    }
  }
  // RemoveDirectoryA takes only an empty folder, so the files go first. new.txt is the name the
  // save test picks; deleting a name that is absent just fails, and the result is ignored.
  ~PickerFixture() {
    for (const char* name : {"a.txt", "b.txt", "c.log", "new.txt"}) DeleteFileA((folder + "\\" + name).c_str());
    RemoveDirectoryA(folder.c_str());
  }
};

// The dialog shows once it has set itself up (its modal loop starts then).
HWND WaitForDialog(const char* title) {
  // 500 tries 10 ms apart give the dialog about five seconds before the caller gets null.
  for (int i = 0; i < 500; ++i) {
    HWND w = FindWindowA("#32770", title);
    if (w && IsWindowVisible(w)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

// Starting at -1 searches from the first item; the result is the item's index, or -1 when no name
// matches.
int Find(HWND list, const char* name) {
  LVFINDINFOA find{LVFI_STRING, name, 0, {0, 0}, 0};
  return static_cast<int>(SendMessageA(list, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

// The index must be that of a real item: LVM_SETITEMSTATE takes -1, which Find returns for a
// missing name, as all items.
void Select(HWND list, int index) {
  LVITEMA s{};
  // Only this item's bits change, so in a list with multiple selection a second call adds to the
  // first.
  s.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  s.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&s));
}

// Runs one picker on its own thread, which works on this object's ofn and file. The object, and
// the folder and title strings given to Start, must therefore outlive the dialog, and result and
// error are settled only after Join.
struct PickerRun {
  OPENFILENAMEA ofn{};
  char file[1024] = {};
  BOOL result = -1;
  // A start value that no test expects, so a later 0 shows the error was really fetched.
  DWORD error = 0xDEAD;
  std::thread thread;
  void Start(bool save, const std::string& folder, DWORD flags, const char* title) {
    ofn.lStructSize = sizeof ofn;
    // Pairs of label and pattern, each ended by a NUL; the literal's own NUL after the last one
    // closes the list. nFilterIndex counts pairs from 1, so 1 means *.txt.
    ofn.lpstrFilter = "Text files\0*.txt\0Logs\0*.log\0All\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrInitialDir = folder.c_str();
    ofn.lpstrTitle = title;
    ofn.lpstrDefExt = "txt";
    ofn.Flags = flags;
    thread = std::thread([this, save] {
      result = save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
      // Asked on the thread that ran the dialog and straight after it, before another dialog call
      // could replace the code.
      error = CommDlgExtendedError();
    });
  }
  void Join() {
    if (thread.joinable()) thread.join();
  }
};

// Gives the names in list order with a semicolon after each, so an empty list gives an empty
// string.
std::string Listed(HWND list) {
  std::string out;
  const int n = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    char text[64];
    LVITEMA get{};
    get.pszText = text;
    get.cchTextMax = sizeof text;
    SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&get));
    out += std::string(text) + ";";
  }
  return out;
}

TEST(Pickers, OpenTwoFilesFromTheList) {
  PickerFixture f;
  char before[MAX_PATH];
  GetCurrentDirectoryA(sizeof before, before);
  PickerRun run;
  run.Start(false, f.folder, 0x881808 | OFN_ALLOWMULTISELECT, "Pick two");
  HWND dialog = WaitForDialog("Pick two");
  ASSERT_NE(dialog, nullptr);
  HWND list = GetDlgItem(dialog, lst1);
  EXPECT_EQ(Listed(list), "a.txt;b.txt;");
  // SendMessageA returns once the dialog's thread has handled the message, so the steps need no
  // waits between them.
  Select(list, Find(list, "a.txt"));
  Select(list, Find(list, "b.txt"));
  EXPECT_EQ(Text(GetDlgItem(dialog, edt1)), "\"a.txt\" \"b.txt\"");
  SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  run.Join();
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.error, 0u);
  // The folder, a NUL, each name and a NUL, and a final NUL.
  const std::string expected = f.folder + std::string(1, '\0') + "a.txt" + std::string(1, '\0') + "b.txt" +
                               std::string(1, '\0') + std::string(1, '\0');
  // Compared by length, because a C string comparison would stop at the NUL after the folder.
  EXPECT_EQ(std::string(run.file, expected.size()), expected);
  EXPECT_EQ(run.ofn.nFileOffset, f.folder.size() + 1);
  EXPECT_EQ(run.ofn.nFileExtension, 0);
  char after[MAX_PATH];
  GetCurrentDirectoryA(sizeof after, after);
  EXPECT_STREQ(after, before);
}

TEST(Pickers, FilterCancelAndOneFile) {
  PickerFixture f;
  PickerRun run;
  run.Start(false, f.folder, 0x881808, "Filters");
  HWND dialog = WaitForDialog("Filters");
  ASSERT_NE(dialog, nullptr);
  HWND list = GetDlgItem(dialog, lst1);
  // The second filter ("*.log"), chosen with the keyboard in the type box.
  SendMessageA(GetDlgItem(dialog, cmb1), WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(Listed(list), "c.log;");
  SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
  run.Join();
  EXPECT_FALSE(run.result);
  // Error 0 beside a FALSE result is what tells a cancel from a failure.
  EXPECT_EQ(run.error, 0u);
  // One file: its full path, with the offsets of its name and extension.
  PickerRun one;
  one.Start(false, f.folder, 0x881808, "One");
  dialog = WaitForDialog("One");
  ASSERT_NE(dialog, nullptr);
  SetWindowTextA(GetDlgItem(dialog, edt1), "b.txt");
  SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  one.Join();
  ASSERT_TRUE(one.result);
  const std::string path = f.folder + "\\b.txt";
  EXPECT_STREQ(one.file, path.c_str());
  EXPECT_EQ(one.ofn.nFileOffset, f.folder.size() + 1);
  // The offset points just past the dot. With a folder of 20 characters the path has 26, the name
  // starts at 21 and the extension at 23.
  EXPECT_EQ(one.ofn.nFileExtension, path.size() - 3);
}

TEST(Pickers, SavingOverAFileAsksFirstAndSmallBuffersFail) {
  PickerFixture f;
  PickerRun run;
  run.Start(true, f.folder, 0x88180A, "Save it");
  HWND dialog = WaitForDialog("Save it");
  ASSERT_NE(dialog, nullptr);
  // a.txt exists: the question is answered with its default (No) here, and the dialog stays.
  SetWindowTextA(GetDlgItem(dialog, edt1), "a.txt");
  SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  EXPECT_TRUE(IsWindow(dialog));
  // A new name without extension gets the default one.
  SetWindowTextA(GetDlgItem(dialog, edt1), "new");
  SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  run.Join();
  ASSERT_TRUE(run.result);
  EXPECT_EQ(std::string(run.file), f.folder + "\\new.txt");
  // A result that does not fit: FNERR_BUFFERTOOSMALL and the size needed.
  PickerRun small;
  small.Start(false, f.folder, 0x881808, "Small");
  small.ofn.nMaxFile = 4;
  dialog = WaitForDialog("Small");
  ASSERT_NE(dialog, nullptr);
  SetWindowTextA(GetDlgItem(dialog, edt1), "a.txt");
  SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  small.Join();
  EXPECT_FALSE(small.result);
  EXPECT_EQ(small.error, static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
  // The needed size comes back as a WORD in the first two bytes of the file buffer, in place of a
  // path.
  WORD needed;
  std::memcpy(&needed, small.file, sizeof needed);
  // Seven more than the folder: the backslash, the five characters of a.txt and the final NUL.
  EXPECT_EQ(needed, f.folder.size() + 7);
  // Hooks are refused.
  OPENFILENAMEA hooked{};
  hooked.lStructSize = sizeof hooked;
  hooked.Flags = OFN_ENABLEHOOK;
  // The refusal comes before a dialog opens, so this call can run on the test's own thread.
  EXPECT_FALSE(GetOpenFileNameA(&hooked));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_DIALOGFAILURE));
}

TEST(Pickers, FolderBrowserReturnsAFolder) {
  PickerFixture f;
  // Static because the callback must convert to a plain function pointer, which rules out
  // captures.
  static std::string target;
  target = f.folder;
  BROWSEINFOA info{};
  char name[MAX_PATH] = {};
  info.pszDisplayName = name;
  info.lpszTitle = "Choose";
  info.ulFlags = 0x51;
  info.lpfn = [](HWND dialog, UINT message, LPARAM, LPARAM) -> int {
    // TRUE says that the last argument is a path string and not an item list. The selection is
    // sent at BFFM_INITIALIZED, when the dialog is ready to take it.
    if (message == BFFM_INITIALIZED) SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(target.c_str()));
    return 0;
  };
  PIDLIST_ABSOLUTE chosen = nullptr;
  std::thread thread([&] { chosen = SHBrowseForFolderA(&info); });
  HWND dialog = WaitForDialog("Browse For Folder");
  ASSERT_NE(dialog, nullptr);
  SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  thread.join();
  ASSERT_NE(chosen, nullptr);
  char path[MAX_PATH];
  ASSERT_TRUE(SHGetPathFromIDListA(chosen, path));
  EXPECT_EQ(std::string(path), f.folder);
  // The display name is only the last part of the path, here what follows the final backslash.
  EXPECT_EQ(std::string(name), f.folder.substr(f.folder.find_last_of('\\') + 1));
  LPMALLOC malloc = nullptr;
  ASSERT_EQ(SHGetMalloc(&malloc), S_OK);
  // The returned item list belongs to the caller and is freed through the shell's allocator.
  malloc->Free(chosen);
  malloc->Release();
  // Cancel gives nothing.
  PIDLIST_ABSOLUTE none = reinterpret_cast<PIDLIST_ABSOLUTE>(1);
  std::thread cancel([&] { none = SHBrowseForFolderA(&info); });
  dialog = WaitForDialog("Browse For Folder");
  ASSERT_NE(dialog, nullptr);
  SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
  cancel.join();
  EXPECT_EQ(none, nullptr);
}

}  // namespace
