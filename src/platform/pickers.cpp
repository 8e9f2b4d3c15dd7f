// The file and folder pickers (commdlg.h): modal dialogs built from a template of our controls.
#include <platform/commdlg.h>
#include <platform/files.h>
#include <platform/msgbox.h>
#include <platform/process.h>
#include <platform/shell.h>
#include <platform/text.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ctl_internal.h"

namespace {

// The reason the last file picker on this thread failed. RunFilePicker clears it on entry, so a
// FALSE result with 0 here means the user cancelled.
thread_local DWORD g_error = 0;

constexpr DWORD kPickerStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;

// Adds a backslash only where the folder lacks one: "C:\" and "a" give "C:\a", and "C:\a" and "b"
// give "C:\a\b". An empty folder leaves the name as it is.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

// Looks only at the shape of the text, a colon in second place or a leading backslash, and never
// at the disk.
bool IsAbsolute(const std::string& p) {
  return (p.size() >= 2 && p[1] == ':') || (p.size() >= 1 && p[0] == '\\');
}

bool IsFolder(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Works on the text alone. "C:\a\b" gives "C:\a"; for "C:\a" the last backslash is at index 2, so
// the root keeps its backslash and comes out as "C:\". The root is its own parent, so going up
// from it stays there, and text without a backslash comes back unchanged.
std::string Parent(const std::string& folder) {
  std::string f = folder;
  while (f.size() > 3 && f.back() == '\\') f.pop_back();
  const size_t cut = f.find_last_of('\\');
  if (cut == std::string::npos) return f;
  if (cut <= 2) return f.substr(0, 3);  // "C:\"
  return f.substr(0, cut);
}

// Wildcards as in file patterns, without case.
bool Matches(const char* pattern, const char* name) {
  while (*pattern) {
    if (*pattern == '*') {
      ++pattern;
      // Tries the rest of the pattern at each position of the name, its end included, so a star
      // may stand for nothing. With "*.txt" and "a.txt" the rest ".txt" fails at "a" and matches
      // one character later.
      for (const char* n = name;; ++n) {
        if (Matches(pattern, n)) return true;
        if (!*n) return false;
      }
    }
    if (!*name) return false;
    if (*pattern != '?' && ToLower1252(*pattern) != ToLower1252(*name)) return false;
    ++pattern;
    ++name;
  }
  return !*name;
}

// Tests the name against each pattern of a list such as "*.c; *.h", with spaces around a pattern
// dropped. An empty list accepts any name, while a list of nothing but separators accepts none.
bool MatchesAny(const std::string& patterns, const std::string& name) {
  size_t at = 0;
  while (at <= patterns.size()) {
    size_t end = patterns.find(';', at);
    if (end == std::string::npos) end = patterns.size();
    std::string p = patterns.substr(at, end - at);
    while (!p.empty() && p.front() == ' ') p.erase(p.begin());
    while (!p.empty() && p.back() == ' ') p.pop_back();
    // Taken literally, "*.*" would demand a dot; here it stands for all files, so "Makefile"
    // passes too.
    if (!p.empty() && (p == "*.*" ? true : Matches(p.c_str(), name.c_str()))) return true;
    at = end + 1;
  }
  return patterns.empty();
}

// A shortcut to a folder. The label is not owned: Places fills it with string literals, which
// outlive any dialog.
struct Place {
  const char* label;
  std::string path;
};

// Collects the shortcuts for the file picker's side list and for the roots of the folder tree.
// Folders that can't be resolved or don't exist are left out.
std::vector<Place> Places() {
  std::vector<Place> out;
  if (const char* home = std::getenv("HOME")) {
    const std::string p = platform::SystemPath(home);
    if (IsFolder(p)) out.push_back({"Home", p});
  }
  const struct {
    const char* label;
    int csidl;
  } kFolders[] = {{"Desktop", CSIDL_DESKTOPDIRECTORY}, {"Documents", CSIDL_PERSONAL}, {"Music", CSIDL_MYMUSIC},
                  {"Pictures", CSIDL_MYPICTURES},       {"Videos", CSIDL_MYVIDEO}};
  for (const auto& f : kFolders) {
    char path[MAX_PATH];
    if (SHGetFolderPathA(nullptr, f.csidl, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK && IsFolder(path))
      out.push_back({f.label, path});
  }
  // Added without a check, so the result is never empty.
  out.push_back({"C:\\", "C:\\"});
  return out;
}

// The open and save pickers ------------------------------------------------------------------

struct Entry {
  std::string name;
  bool folder;
  ULONGLONG size;
};

// The state of one open or save dialog. It lives on the stack of RunFilePicker, and FileProc
// reaches it through the pointer kept in DWLP_USER, which works because the dialog is modal and
// ends before that function returns.
struct FilePicker {
  OPENFILENAMEA* ofn;
  bool save;
  std::string folder;
  std::vector<std::pair<std::string, std::string>> filters;  // description, patterns
  // While set, it overrides the file type combo box; choosing a type there clears it.
  std::string typedFilter;  // a pattern typed into the name field
  // Row i of the list control shows entries[i]. Fill rebuilds both together, and handlers turn a
  // row number straight into an index here, so sorting one without the other would open the wrong
  // item.
  std::vector<Entry> entries;
  std::vector<Place> places;
  bool updatingName = false;
};

HWND Item(HWND dialog, int id) {
  return GetDlgItem(dialog, id);
}

// A typed pattern wins over the selected type. With no filters from the caller the combo box still
// has one row, but its index 0 is not below the filter count 0, so "*.*" is used.
std::string CurrentPatterns(FilePicker& p, HWND dialog) {
  if (!p.typedFilter.empty()) return p.typedFilter;
  const LRESULT sel = SendMessageA(Item(dialog, cmb1), CB_GETCURSEL, 0, 0);
  if (sel >= 0 && sel < static_cast<LRESULT>(p.filters.size())) return p.filters[static_cast<size_t>(sel)].second;
  return "*.*";
}

// Rereads the current folder from disk into entries and the list control, using the patterns in
// force. A folder that can't be read leaves both empty.
void Fill(FilePicker& p, HWND dialog) {
  HWND list = Item(dialog, lst1);
  SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
  p.entries.clear();
  const std::string patterns = CurrentPatterns(p, dialog);
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(Join(p.folder, "*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      // Names with a leading dot count as hidden whatever their attributes say.
      const bool hidden = name[0] == '.' || (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
      if (hidden && !(p.ofn->Flags & OFN_FORCESHOWHIDDEN)) continue;
      const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // Folders skip the pattern test; otherwise a filter such as "*.txt" would hide them and the
      // user could not walk into them.
      if (!folder && !MatchesAny(patterns, name)) continue;
      p.entries.push_back({name, folder, (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow});
    } while (FindNextFileA(find, &data));
    FindClose(find);
  }
  // Folders first, then files, each by name.
  std::sort(p.entries.begin(), p.entries.end(), [](const Entry& a, const Entry& b) {
    // Comparing by kind first keeps the folders together on top; within a kind the order ignores
    // case.
    if (a.folder != b.folder) return a.folder;
    return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  // Painting is held back while the rows go in, and must be switched on again after the loop for
  // the list to show them.
  SendMessageA(list, WM_SETREDRAW, FALSE, 0);
  for (size_t i = 0; i < p.entries.size(); ++i) {
    const Entry& e = p.entries[i];
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(i);
    item.pszText = const_cast<char*>(e.name.c_str());
    item.lParam = static_cast<LPARAM>(i);
    SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    char size[32] = "";
    // Rounds up to whole kilobytes: 1 byte gives (1 + 1023) / 1024 = 1, 1025 bytes give 2, and an
    // empty file gives 0. Folders keep an empty size column.
    if (!e.folder) std::snprintf(size, sizeof size, "%llu KB", static_cast<unsigned long long>((e.size + 1023) / 1024));
    item.mask = LVIF_TEXT;
    item.iSubItem = 1;
    item.pszText = size;
    SendMessageA(list, LVM_SETITEMTEXTA, i, reinterpret_cast<LPARAM>(&item));
    item.iSubItem = 2;
    item.pszText = const_cast<char*>(e.folder ? "Folder" : "File");
    SendMessageA(list, LVM_SETITEMTEXTA, i, reinterpret_cast<LPARAM>(&item));
  }
  SendMessageA(list, WM_SETREDRAW, TRUE, 0);
}

// The way to change folder once the dialog is up: it keeps the stored folder, the folder field and
// the list in step. A path that is not a folder changes nothing. A typed pattern stays in force in
// the new folder.
void Navigate(FilePicker& p, HWND dialog, const std::string& folder) {
  if (!IsFolder(folder)) return;
  p.folder = folder;
  SetDlgItemTextA(dialog, edt2, folder.c_str());
  Fill(p, dialog);
}

// The names the user chose: the selected files of the list, or what the name field says.
std::vector<std::string> ChosenNames(HWND dialog) {
  std::vector<std::string> names;
  char text[8192];
  GetDlgItemTextA(dialog, edt1, text, sizeof text);
  std::string s = text;
  // "a" "b" lists several names.
  if (s.find('"') != std::string::npos) {
    // Takes the text between pairs of quotes and skips what lies between the pairs, so "a.txt" "b
    // c.txt" yields two names, the second with its space. An empty pair adds nothing, and a quote
    // without a partner ends the scan.
    size_t at = 0;
    while ((at = s.find('"', at)) != std::string::npos) {
      const size_t end = s.find('"', at + 1);
      if (end == std::string::npos) break;
      if (end > at + 1) names.push_back(s.substr(at + 1, end - at - 1));
      at = end + 1;
    }
  } else {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    // Without quotes the whole text is one name, inner spaces included; blank text gives an empty
    // result, which Accept takes as a cue to look at the list selection.
    if (!s.empty()) names.push_back(s);
  }
  return names;
}

// Copies the selected files into the name field, in the form ChosenNames reads back: one name
// bare, several each in quotes. Selected folders are skipped.
void NameFromSelection(FilePicker& p, HWND dialog) {
  HWND list = Item(dialog, lst1);
  std::vector<std::string> files;
  // Starts from -1 so that the first search includes row 0, and ends when the control reports no
  // further selected row with -1.
  for (int i = -1; (i = static_cast<int>(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) >= 0;) {
    if (i < static_cast<int>(p.entries.size()) && !p.entries[static_cast<size_t>(i)].folder)
      files.push_back(p.entries[static_cast<size_t>(i)].name);
  }
  // With only folders selected, or nothing, the name field keeps its text, so a name typed for
  // saving survives browsing.
  if (files.empty()) return;
  std::string text;
  if (files.size() == 1) {
    text = files[0];
  } else {
    for (const std::string& f : files) text += (text.empty() ? "\"" : " \"") + f + "\"";
  }
  p.updatingName = true;
  SetDlgItemTextA(dialog, edt1, text.c_str());
  p.updatingName = false;
}

std::string Title(FilePicker& p) {
  if (p.ofn->lpstrTitle && *p.ofn->lpstrTitle) return p.ofn->lpstrTitle;
  return p.save ? "Save As" : "Open";
}

// Writes the choice into the caller's record; false (with the error set) when it does not fit.
bool Deliver(FilePicker& p, const std::vector<std::string>& names, bool multiple) {
  // Builds the complete result, terminators included, before touching the caller's buffer. Expects
  // at least one name, since names[0] is read without a check; Accept returns early when there is
  // none.
  OPENFILENAMEA* ofn = p.ofn;
  std::string out;
  WORD offset = 0, extension = 0;
  std::string single;
  if (multiple && names.size() > 1) {
    // Several names are stored as the folder, then each name, all ended by a zero, with one more
    // zero closing the list. For "C:\a" with x.txt and y.txt that is "C:\a", "x.txt", "y.txt" and
    // an empty string, and the file offset is 4 + 1 = 5.
    out = p.folder;
    out.push_back('\0');
    for (const std::string& n : names) {
      out += n;
      out.push_back('\0');
    }
    out.push_back('\0');
    offset = static_cast<WORD>(p.folder.size() + 1);
  } else {
    single = IsAbsolute(names[0]) ? names[0] : Join(p.folder, names[0]);
    out = single;
    out.push_back('\0');
    const size_t slash = single.find_last_of('\\');
    // For "C:\a\b.txt" the last backslash is at 4 and the dot at 6, so the name starts at 5 and
    // the extension at 7.
    offset = static_cast<WORD>(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = single.find_last_of('.');
    // The dot must come after the first character of the name, so neither a dot in a folder name
    // nor the one in ".profile" starts an extension. Without one the offset points at the closing
    // zero, which reads as an empty extension.
    extension = static_cast<WORD>(dot != std::string::npos && dot > offset ? dot + 1 : single.size());
  }
  // The size of out already counts its terminators, so a result that exactly fills the buffer is
  // accepted.
  if (!ofn->lpstrFile || out.size() > ofn->nMaxFile) {
    g_error = FNERR_BUFFERTOOSMALL;
    if (ofn->lpstrFile && ofn->nMaxFile >= 2) {
      // On this failure the first two bytes of the buffer receive the needed size, capped at
      // 65535, in place of text.
      const WORD needed = static_cast<WORD>(std::min<size_t>(out.size(), 0xFFFF));
      std::memcpy(ofn->lpstrFile, &needed, sizeof needed);
    }
    return false;
  }
  std::memcpy(ofn->lpstrFile, out.data(), out.size());
  ofn->nFileOffset = offset;
  ofn->nFileExtension = extension;
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0)
    platform::ctl::CopyOut(single.empty() ? names[0] : single.substr(offset), ofn->lpstrFileTitle,
                           static_cast<int>(ofn->nMaxFileTitle));
  return true;
}

// Open or Save pressed: true when the dialog ends.
bool Accept(FilePicker& p, HWND dialog) {
  OPENFILENAMEA* ofn = p.ofn;
  // A folder typed in the folder field is gone to.
  if (GetFocus() == Item(dialog, edt2)) {
    char typed[MAX_PATH];
    GetDlgItemTextA(dialog, edt2, typed, sizeof typed);
    // Pressing the default button while in the folder field only navigates; text that names no
    // folder is ignored and the dialog stays open.
    if (IsFolder(typed)) Navigate(p, dialog, typed);
    return false;
  }
  std::vector<std::string> names = ChosenNames(dialog);
  if (names.empty()) {
    // Open on a selected folder goes into it.
    HWND list = Item(dialog, lst1);
    const int i = static_cast<int>(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (i >= 0 && i < static_cast<int>(p.entries.size()) && p.entries[static_cast<size_t>(i)].folder)
      Navigate(p, dialog, Join(p.folder, p.entries[static_cast<size_t>(i)].name));
    return false;
  }
  // Several names count only when the caller asked for multiple selection; otherwise the first is
  // kept and the rest are dropped.
  const bool multiple = (ofn->Flags & OFN_ALLOWMULTISELECT) && names.size() > 1;
  if (names.size() > 1 && !multiple) names.resize(1);
  if (names.size() == 1) {
    std::string& name = names[0];
    const std::string full = IsAbsolute(name) ? name : Join(p.folder, name);
    // A typed folder is entered rather than returned, and the name field is cleared so that the
    // next press doesn't act on the same text.
    if (IsFolder(full)) {
      Navigate(p, dialog, full);
      SetDlgItemTextA(dialog, edt1, "");
      return false;
    }
    // Text such as "*.txt" becomes the filter instead of a file name. It replaces the selected
    // type until another is chosen.
    if (name.find_first_of("*?") != std::string::npos) {
      p.typedFilter = name;
      Fill(p, dialog);
      return false;
    }
    const size_t slash = name.find_last_of('\\');
    // The search for a dot starts after the last backslash, so "v1.2\notes" counts as having no
    // extension.
    const bool hasExtension = name.find('.', slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
    // With "txt" as default, "notes" becomes "notes.txt" unless something called exactly "notes"
    // exists. The name is a reference into names, so the checks below and Deliver see the longer
    // form.
    if (!hasExtension && ofn->lpstrDefExt && *ofn->lpstrDefExt && !Exists(full)) name += std::string(".") + ofn->lpstrDefExt;
  }
  const std::string title = Title(p);
  // Every name must pass before anything is written to the caller's record; the first one refused
  // leaves the dialog open for a correction.
  for (const std::string& name : names) {
    const std::string full = IsAbsolute(name) ? name : Join(p.folder, name);
    // Asking for an existing file implies an existing folder, so either flag turns this check on,
    // for saving as well.
    if ((ofn->Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !IsFolder(Parent(full))) {
      MessageBoxA(dialog, (full + "\nPath does not exist.\nCheck the path and try again.").c_str(), title.c_str(),
                  MB_OK | MB_ICONEXCLAMATION);
      return false;
    }
    if (!p.save && (ofn->Flags & OFN_FILEMUSTEXIST) && !Exists(full)) {
      MessageBoxA(dialog, (name + "\nFile not found.\nCheck the file name and try again.").c_str(), title.c_str(),
                  MB_OK | MB_ICONEXCLAMATION);
      return false;
    }
    if (p.save && (ofn->Flags & OFN_OVERWRITEPROMPT) && Exists(full)) {
      // "No" is the default button, so an absent-minded Enter does not agree to replace the file.
      if (MessageBoxA(dialog, (name + " already exists.\nDo you want to replace it?").c_str(), "Confirm Save As",
                      MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES)
        return false;
    }
  }
  // A result that doesn't fit closes the dialog with FALSE, as cancelling does; the error set in
  // Deliver tells the two apart.
  if (!Deliver(p, names, multiple)) {
    EndDialog(dialog, FALSE);
    return true;
  }
  if (names.size() == 1 && ofn->lpstrDefExt) {
    // The buffer now holds the result, so the extension can be read from it at the offset just
    // stored. A name without one compares as empty text and so counts as different from a
    // non-empty default.
    const char* ext = ofn->lpstrFile + ofn->nFileExtension;
    if (strcasecmp(ext, ofn->lpstrDefExt) != 0) ofn->Flags |= OFN_EXTENSIONDIFFERENT;
  }
  // The check box was put in the template only when this flag is clear.
  if (!(ofn->Flags & OFN_HIDEREADONLY) && IsDlgButtonChecked(dialog, chx1)) ofn->Flags |= OFN_READONLY;
  EndDialog(dialog, TRUE);
  return true;
}

INT_PTR CALLBACK FileProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG stores the pointer. Controls may send messages before that, which is
  // why the other cases test it first.
  auto* p = reinterpret_cast<FilePicker*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      p = reinterpret_cast<FilePicker*>(lParam);
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SetWindowTextA(dialog, Title(*p).c_str());
      SetDlgItemTextA(dialog, IDOK, p->save ? "&Save" : "&Open");
      HWND list = Item(dialog, lst1);
      const char* headings[] = {"Name", "Size", "Type"};
      const int widths[] = {220, 80, 70};
      for (int i = 0; i < 3; ++i) {
        LVCOLUMNA col{LVCF_TEXT | LVCF_WIDTH | LVCF_FMT, i == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT, widths[i],
                      const_cast<char*>(headings[i]), 0, i, 0, 0, 0, 0, 0};
        SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
      }
      SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
      for (const Place& place : p->places)
        SendDlgItemMessageA(dialog, lst2, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(place.label));
      for (const auto& f : p->filters)
        SendDlgItemMessageA(dialog, cmb1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.first.c_str()));
      if (p->filters.empty()) SendDlgItemMessageA(dialog, cmb1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("All files (*.*)"));
      DWORD index = p->ofn->nFilterIndex;
      // The caller counts filters from 1, so 2 selects row 1 of the combo box. 0 or a number past
      // the end falls back to the first.
      if (index == 0 || index > p->filters.size()) index = 1;
      SendDlgItemMessageA(dialog, cmb1, CB_SETCURSEL, index - 1, 0);
      // Must follow the combo box selection, because filling the list reads the selected type to
      // choose its patterns.
      Navigate(*p, dialog, p->folder);
      // The initial name, when the caller gave one.
      if (p->ofn->lpstrFile && p->ofn->lpstrFile[0]) {
        std::string initial = p->ofn->lpstrFile;
        const size_t slash = initial.find_last_of('\\');
        if (slash != std::string::npos) initial = initial.substr(slash + 1);
        SetDlgItemTextA(dialog, edt1, initial.c_str());
      }
      SetFocus(Item(dialog, edt1));
      // FALSE tells the dialog manager to leave the focus where it was just put, in the name
      // field.
      return FALSE;
    }
    case WM_COMMAND: {
      if (!p) return FALSE;
      const WORD id = LOWORD(wParam), code = HIWORD(wParam);
      if (id == IDOK && code == BN_CLICKED) {
        Accept(*p, dialog);
        return TRUE;
      }
      if (id == IDCANCEL && code == BN_CLICKED) {
        EndDialog(dialog, FALSE);
        return TRUE;
      }
      if (id == psh1 && code == BN_CLICKED) {
        Navigate(*p, dialog, Parent(p->folder));
        return TRUE;
      }
      if (id == lst2 && code == LBN_SELCHANGE) {
        const LRESULT i = SendDlgItemMessageA(dialog, lst2, LB_GETCURSEL, 0, 0);
        if (i >= 0 && i < static_cast<LRESULT>(p->places.size())) Navigate(*p, dialog, p->places[static_cast<size_t>(i)].path);
        return TRUE;
      }
      if (id == cmb1 && code == CBN_SELCHANGE) {
        // Without this the pattern typed earlier would keep overriding the type just chosen.
        p->typedFilter.clear();
        Fill(*p, dialog);
        return TRUE;
      }
      return FALSE;
    }
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMHDR*>(lParam);
      if (!p || !nm || nm->idFrom != lst1) return FALSE;
      if (nm->code == LVN_ITEMCHANGED) {
        auto* lv = reinterpret_cast<NMLISTVIEW*>(lParam);
        // The notification also comes for other state changes, such as a moving focus; only a flip
        // of the selected bit should rewrite the name field.
        if ((lv->uChanged & LVIF_STATE) && ((lv->uNewState ^ lv->uOldState) & LVIS_SELECTED)) NameFromSelection(*p, dialog);
      } else if (nm->code == LVN_ITEMACTIVATE || nm->code == NM_RETURN) {
        // Double click and Enter act on the focused row: a folder is entered, a file goes through
        // the same checks as the Open button. For a file the name comes from the field, which the
        // selection has already filled.
        const int i = static_cast<int>(SendDlgItemMessageA(dialog, lst1, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
        if (i >= 0 && i < static_cast<int>(p->entries.size())) {
          if (p->entries[static_cast<size_t>(i)].folder)
            Navigate(*p, dialog, Join(p->folder, p->entries[static_cast<size_t>(i)].name));
          else
            Accept(*p, dialog);
        }
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Shared body of the open and save pickers: checks the record, gathers filters and start folder,
// builds the template and runs the dialog. Accept and Deliver write the result into the record
// while the dialog is still up, so only success or failure is left to report here.
BOOL RunFilePicker(LPOPENFILENAMEA ofn, bool save) {
  g_error = 0;
  if (!ofn) {
    g_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  // Two layouts are accepted, the full structure and the shorter one of older callers; any other
  // size is refused before further fields are read.
  if (ofn->lStructSize != sizeof(OPENFILENAMEA) && ofn->lStructSize != OPENFILENAME_SIZE_VERSION_400A) {
    g_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (ofn->Flags & (OFN_ENABLEHOOK | OFN_ENABLETEMPLATE | OFN_ENABLETEMPLATEHANDLE)) {
    std::fprintf(stderr, "zelcc platform: file pickers take no hooks or templates\n");
    g_error = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  FilePicker p{ofn, save, {}, {}, {}, {}, Places()};
  // Filters: pairs of texts, the patterns separated by ";".
  if (const char* f = ofn->lpstrFilter) {
    // The filter text is a run of zero-terminated strings closed by an empty one. "Text",
    // "*.txt;*.md", "" gives one pair: each step moves past a string and its zero, and the loop
    // stops at the empty string.
    while (*f) {
      const std::string description = f;
      f += description.size() + 1;
      // A description without patterns after it is dropped, and the scan ends there.
      if (!*f) break;
      const std::string patterns = f;
      f += patterns.size() + 1;
      p.filters.emplace_back(description, patterns);
    }
  }
  // Remembered for two uses: as the last choice of start folder, and to restore the process's
  // folder after the dialog.
  char current[MAX_PATH] = "";
  GetCurrentDirectoryA(sizeof current, current);
  // Where to start: the initial folder, the folder of the given path, the current folder.
  if (ofn->lpstrInitialDir && IsFolder(ofn->lpstrInitialDir)) {
    p.folder = ofn->lpstrInitialDir;
  } else if (ofn->lpstrFile && IsAbsolute(ofn->lpstrFile) && IsFolder(Parent(ofn->lpstrFile))) {
    // The given path may itself be a folder; then the picker starts inside it rather than beside
    // it.
    p.folder = IsFolder(ofn->lpstrFile) ? std::string(ofn->lpstrFile) : Parent(ofn->lpstrFile);
  } else {
    p.folder = current[0] ? current : "C:\\";
  }
  // The order of the items is the tab order, and the mnemonic of a label moves the focus to the
  // control after it, so each label has to stay directly before its field.
  platform::ctl::TemplateWriter t(kPickerStyle, 0, 340, 212, "", 8, "MS Shell Dlg");
  t.Item("STATIC", "Look &in:", SS_LEFT, 5, 7, 40, 10, stc1);
  t.Item("EDIT", "", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 48, 5, 240, 12, edt2);
  t.Item("BUTTON", "&Up", BS_PUSHBUTTON | WS_TABSTOP, 292, 4, 43, 14, psh1);
  t.Item("LISTBOX", "", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_BORDER | WS_VSCROLL | WS_TABSTOP, 5, 22, 70, 140, lst2);
  t.Item(WC_LISTVIEWA, "",
         LVS_REPORT | LVS_SHOWSELALWAYS | WS_TABSTOP | ((ofn->Flags & OFN_ALLOWMULTISELECT) ? 0 : LVS_SINGLESEL), 80, 22,
         255, 122, lst1, WS_EX_CLIENTEDGE);
  t.Item("STATIC", "File &name:", SS_LEFT, 80, 152, 52, 10, stc3);
  t.Item("EDIT", "", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 135, 150, 150, 12, edt1);
  t.Item("STATIC", "Files of &type:", SS_LEFT, 80, 170, 52, 10, stc2);
  t.Item("COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 135, 168, 150, 100, cmb1);
  t.Item("BUTTON", "&Open", BS_DEFPUSHBUTTON | WS_TABSTOP, 290, 149, 45, 14, IDOK);
  t.Item("BUTTON", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 290, 167, 45, 14, IDCANCEL);
  if (!(ofn->Flags & OFN_HIDEREADONLY))
    t.Item("BUTTON", "Open as &read-only", BS_AUTOCHECKBOX | WS_TABSTOP, 80, 190, 100, 10, chx1);
  const INT_PTR result = DialogBoxIndirectParamA(nullptr, t.Get(), ofn->hwndOwner,
                                                 FileProc, reinterpret_cast<LPARAM>(&p));
  // The current folder is the same afterwards, whatever the flags.
  if (current[0]) SetCurrentDirectoryA(current);
  // -1 means the dialog could not be created, as opposed to being cancelled.
  if (result == -1) {
    g_error = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  return result == TRUE && g_error == 0 ? TRUE : FALSE;
}

// The folder browser -----------------------------------------------------------------------------

constexpr BYTE kMagic[4] = {'Z', 'L', 'P', 'D'};

// The state of one folder dialog, on the stack of SHBrowseForFolderA and reached from FolderProc
// through DWLP_USER.
struct FolderPicker {
  LPBROWSEINFOA info;
  // Entries are only ever added, so the index stored in a tree item stays valid for the life of
  // the dialog.
  std::vector<std::string> paths;  // tree item lParam -> path
  std::string chosen;
  bool enabled = true;
};

// Stores the path first and gives the item its index: the first node gets 0, the next 1. A null
// parent makes a root.
HTREEITEM AddNode(FolderPicker& p, HWND tree, HTREEITEM parent, const std::string& label, const std::string& path,
                  bool folder) {
  p.paths.push_back(path);
  TVINSERTSTRUCTA in{};
  in.hParent = parent ? parent : TVI_ROOT;
  in.hInsertAfter = TVI_LAST;
  in.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
  in.item.pszText = const_cast<char*>(label.c_str());
  in.item.lParam = static_cast<LPARAM>(p.paths.size() - 1);
  // Claiming children gives a folder its expand button without reading the disk; the contents are
  // read when the node is first opened.
  in.item.cChildren = folder ? 1 : 0;
  return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
}

// Reads one folder and adds its entries below the given item, folders before files and each group
// by name without case. Files appear only if the caller asked for them.
void FillNode(FolderPicker& p, HWND tree, HTREEITEM item, const std::string& folder) {
  std::vector<std::pair<std::string, bool>> found;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(Join(folder, "*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = data.cFileName;
      if (name == "." || name == ".." || name[0] == '.') continue;
      const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (!isFolder && !(p.info->ulFlags & BIF_BROWSEINCLUDEFILES)) continue;
      found.emplace_back(name, isFolder);
    } while (FindNextFileA(find, &data));
    FindClose(find);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second;
    return strcasecmp(a.first.c_str(), b.first.c_str()) < 0;
  });
  for (const auto& [name, isFolder] : found) AddNode(p, tree, item, name, Join(folder, name), isFolder);
  // Nothing to show: the child count in this zeroed record is 0, which takes back the expand
  // button AddNode had promised.
  if (found.empty()) {
    TVITEMA none{};
    none.mask = TVIF_HANDLE | TVIF_CHILDREN;
    none.hItem = item;
    SendMessageA(tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&none));
  }
}

// Gives an empty string for a null item, a failed query or an index out of range; callers treat
// that as no selection.
std::string PathOf(FolderPicker& p, HWND tree, HTREEITEM item) {
  TVITEMA get{};
  get.mask = TVIF_PARAM | TVIF_HANDLE;
  get.hItem = item;
  if (!item || !SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&get))) return {};
  return static_cast<size_t>(get.lParam) < p.paths.size() ? p.paths[static_cast<size_t>(get.lParam)] : std::string();
}

// Expands the tree down to a path and selects it.
void SelectPath(FolderPicker& p, HWND tree, const std::string& path) {
  HTREEITEM best = nullptr;
  size_t bestLength = 0;
  for (HTREEITEM i = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); i;
       i = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(i)))) {
    const std::string root = PathOf(p, tree, i);
    // Several roots can be a prefix of the path, such as "C:\" and a home folder below it. The
    // longest wins, which gives the shortest walk down.
    if (strncasecmp(root.c_str(), path.c_str(), root.size()) == 0 && root.size() > bestLength) {
      best = i;
      bestLength = root.size();
    }
  }
  HTREEITEM at = best;
  while (at) {
    const std::string here = PathOf(p, tree, at);
    if (strcasecmp(here.c_str(), path.c_str()) == 0) break;
    // Expanding makes the tree notify FolderProc, which fills in the children the loop below
    // searches; without it an unopened node would have none.
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(at));
    HTREEITEM next = nullptr;
    for (HTREEITEM c = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(at)));
         c; c = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(c)))) {
      const std::string child = PathOf(p, tree, c);
      // The character after the prefix must be a backslash or the end, so the child "C:\ab" is not
      // taken for the path "C:\abc".
      if (strncasecmp(child.c_str(), path.c_str(), child.size()) == 0 &&
          (path.size() == child.size() || path[child.size()] == '\\')) {
        next = c;
        break;
      }
    }
    // If no child leads further, the walk stops here and the deepest node reached is selected
    // instead of the full path.
    if (!next) break;
    at = next;
  }
  if (at) SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(at));
}

INT_PTR CALLBACK FolderProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* p = reinterpret_cast<FolderPicker*>(GetWindowLongPtrA(dialog, DWLP_USER));
  HWND tree = GetDlgItem(dialog, ZELCC_BROWSE_TREE);
  switch (message) {
    case WM_INITDIALOG: {
      p = reinterpret_cast<FolderPicker*>(lParam);
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SetWindowTextA(dialog, "Browse For Folder");
      SetDlgItemTextA(dialog, stc1, p->info->lpszTitle ? p->info->lpszTitle : "");
      std::string root;
      if (p->info->pidlRoot) {
        char path[MAX_PATH];
        if (SHGetPathFromIDListA(p->info->pidlRoot, path)) root = path;
      }
      if (!root.empty()) {
        // The label is the last part of the path, "b" for "C:\a\b", while a root of up to three
        // characters such as "C:\" is shown whole.
        const size_t slash = root.find_last_of('\\', root.size() > 3 ? root.size() - 1 : std::string::npos);
        AddNode(*p, tree, nullptr, root.size() <= 3 ? root : root.substr(slash + 1), root, true);
      } else {
        for (const Place& place : Places()) AddNode(*p, tree, nullptr, place.label, place.path, true);
      }
      // Called once the roots are in the tree, so the callback can answer with BFFM_SETSELECTIONA
      // and find nodes to walk.
      if (p->info->lpfn) p->info->lpfn(dialog, BFFM_INITIALIZED, 0, p->info->lParam);
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMHDR*>(lParam);
      if (!p || !nm || nm->idFrom != ZELCC_BROWSE_TREE) return FALSE;
      auto* tv = reinterpret_cast<NMTREEVIEWA*>(lParam);
      if (nm->code == TVN_ITEMEXPANDINGA && tv->action == TVE_EXPAND) {
        // Children are read only when there are none yet, so opening a node again doesn't add them
        // twice.
        if (!SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(tv->itemNew.hItem)))
          FillNode(*p, tree, tv->itemNew.hItem, PathOf(*p, tree, tv->itemNew.hItem));
      } else if (nm->code == TVN_SELCHANGEDA) {
        const std::string path = PathOf(*p, tree, tv->itemNew.hItem);
        const size_t slash = path.find_last_of('\\', path.size() > 3 ? path.size() - 1 : std::string::npos);
        SetDlgItemTextA(dialog, ZELCC_BROWSE_EDIT, path.size() <= 3 ? path.c_str() : path.substr(slash + 1).c_str());
        if (p->info->lpfn && !path.empty()) {
          // This list lives only for the callback: it is freed as soon as the call returns, so a
          // callback must copy what it wants to keep.
          PIDLIST_ABSOLUTE id = ILCreateFromPathA(path.c_str());
          p->info->lpfn(dialog, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(id), p->info->lParam);
          ILFree(id);
        }
      }
      return TRUE;
    }
    case WM_COMMAND:
      if (!p) return FALSE;
      if (LOWORD(wParam) == IDOK) {
        std::string path = PathOf(*p, tree, reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)));
        if (p->info->ulFlags & BIF_EDITBOX) {
          // A name typed into the field counts, relative to the selected folder or whole.
          char typed[MAX_PATH];
          GetDlgItemTextA(dialog, ZELCC_BROWSE_EDIT, typed, sizeof typed);
          // A whole path replaces the selection. Any other text is tried below it, unless it names
          // a folder next to it: the field is filled with the selected folder's own name, and for
          // "C:\a\b" the untouched "b" resolves to "C:\a\b\..\b", which exists, so the selection
          // stands.
          if (typed[0] && IsAbsolute(typed))
            path = typed;
          else if (typed[0] && !path.empty() && !IsFolder(path + "\\..\\" + typed) && IsFolder(Join(path, typed)))
            path = Join(path, typed);
        }
        // An unusable choice is swallowed and the dialog stays open.
        if (path.empty() || ((p->info->ulFlags & BIF_RETURNONLYFSDIRS) && !IsFolder(path))) return TRUE;
        p->chosen = path;
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    case BFFM_SETSELECTIONA:
      if (p) {
        std::string path;
        // A nonzero wParam means lParam is a path string, zero means it is an item list. A null
        // string or an unreadable list leaves the path empty and the selection alone.
        if (wParam) {
          path = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
        } else {
          char buffer[MAX_PATH];
          if (SHGetPathFromIDListA(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), buffer)) path = buffer;
        }
        if (!path.empty()) SelectPath(*p, tree, path);
      }
      return TRUE;
    case BFFM_SETSTATUSTEXTA:
      SetDlgItemTextA(dialog, stc2, lParam ? reinterpret_cast<LPCSTR>(lParam) : "");
      return TRUE;
    case BFFM_ENABLEOK:
      // The wanted state is taken from lParam; zero greys out the OK button.
      EnableWindow(GetDlgItem(dialog, IDOK), lParam != 0);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) {
  return RunFilePicker(ofn, false);
}

BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) {
  return RunFilePicker(ofn, true);
}

DWORD CommDlgExtendedError() {
  return g_error;
}

// Packs a path into a single item: a 16-bit size, the four marker bytes and the path with its
// zero, then a zero size that ends the list. For "C:\" the size is 2 + 4 + 3 + 1 = 10 and the
// block takes 12 bytes. Returns null for a path that doesn't exist. The caller owns the block and
// releases it with ILFree.
PIDLIST_ABSOLUTE ILCreateFromPathA(LPCSTR path) {
  if (!path || !Exists(path)) return nullptr;
  const size_t length = std::strlen(path);
  const size_t cb = sizeof(USHORT) + sizeof kMagic + length + 1;
  // The size field has 16 bits, so a longer path can't be represented.
  if (cb > 0xFFFF) return nullptr;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(cb + sizeof(USHORT)));
  if (!block) return nullptr;
  const USHORT size = static_cast<USHORT>(cb);
  std::memcpy(block, &size, sizeof size);
  std::memcpy(block + sizeof size, kMagic, sizeof kMagic);
  std::memcpy(block + sizeof size + sizeof kMagic, path, length + 1);
  const USHORT end = 0;
  // Copied bytewise because the position may be odd: a path of four characters gives a size of 11.
  std::memcpy(block + cb, &end, sizeof end);
  return reinterpret_cast<PIDLIST_ABSOLUTE>(block);
}

void ILFree(PIDLIST_ABSOLUTE id) {
  CoTaskMemFree(id);
}

// Reads back the form ILCreateFromPathA writes. The path buffer must have room for MAX_PATH
// characters; on failure it is set to an empty string, except when an argument is null.
BOOL SHGetPathFromIDListA(PCIDLIST_ABSOLUTE id, LPSTR path) {
  if (!id || !path) return FALSE;
  const auto* block = reinterpret_cast<const BYTE*>(id);
  USHORT cb;
  std::memcpy(&cb, block, sizeof cb);
  // The size is tested first, so the marker is compared only when the item claims to be long
  // enough to hold it and one byte of text.
  if (cb < sizeof(USHORT) + sizeof kMagic + 1 || std::memcmp(block + sizeof cb, kMagic, sizeof kMagic) != 0) {
    path[0] = '\0';
    return FALSE;
  }
  const char* text = reinterpret_cast<const char*>(block + sizeof cb + sizeof kMagic);
  const size_t room = cb - sizeof cb - sizeof kMagic;
  // Bounded by the item's own size, so text without a closing zero doesn't run past it.
  const size_t length = strnlen(text, room);
  if (length >= MAX_PATH) {
    path[0] = '\0';
    return FALSE;
  }
  std::memcpy(path, text, length);
  path[length] = '\0';
  return TRUE;
}

HRESULT SHGetMalloc(LPMALLOC* malloc) {
  return CoGetMalloc(1, malloc);
}

// Runs the folder dialog and returns the choice as an item list the caller must free, or null when
// it was cancelled or could not be shown. The chosen path passes through FolderPicker, since the
// dialog itself only returns a button id.
PIDLIST_ABSOLUTE SHBrowseForFolderA(LPBROWSEINFOA info) {
  if (!info) return nullptr;
  char current[MAX_PATH] = "";
  GetCurrentDirectoryA(sizeof current, current);
  FolderPicker p{info, {}, {}, true};
  platform::ctl::TemplateWriter t(kPickerStyle, 0, 220, 200, "", 8, "MS Shell Dlg");
  t.Item("STATIC", "", SS_LEFT | SS_NOPREFIX, 5, 5, 210, 18, stc1);
  t.Item("STATIC", "", SS_LEFT | SS_NOPREFIX, 5, 24, 210, 10, stc2);
  t.Item(WC_TREEVIEWA, "",
         TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_TABSTOP | WS_VSCROLL, 5, 36, 210,
         (info->ulFlags & BIF_EDITBOX) ? 118 : 136, ZELCC_BROWSE_TREE, WS_EX_CLIENTEDGE);
  // The edit field is optional; the tree above is 118 units high instead of 136 to make room for
  // it.
  if (info->ulFlags & BIF_EDITBOX) {
    t.Item("STATIC", "Folder:", SS_LEFT, 5, 160, 30, 10, stc3);
    t.Item("EDIT", "", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 38, 158, 177, 12, ZELCC_BROWSE_EDIT);
  }
  t.Item("BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 115, 180, 48, 14, IDOK);
  t.Item("BUTTON", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 167, 180, 48, 14, IDCANCEL);
  const INT_PTR result = DialogBoxIndirectParamA(nullptr, t.Get(), info->hwndOwner,
                                                 FolderProc, reinterpret_cast<LPARAM>(&p));
  // Callbacks run inside the dialog and may change the current folder, so it is put back on every
  // outcome.
  if (current[0]) SetCurrentDirectoryA(current);
  if (result != IDOK || p.chosen.empty()) return nullptr;
  if (info->pszDisplayName) {
    const size_t slash = p.chosen.find_last_of('\\', p.chosen.size() > 3 ? p.chosen.size() - 1 : std::string::npos);
    // The display name is the last part only, "b" for "C:\a\b", and the caller's buffer is taken
    // to hold MAX_PATH characters.
    platform::ctl::CopyOut(p.chosen.size() <= 3 ? p.chosen : p.chosen.substr(slash + 1), info->pszDisplayName, MAX_PATH);
  }
  // The path is checked again here, so a folder removed since OK was pressed gives null.
  return ILCreateFromPathA(p.chosen.c_str());
}
