// The shell link object: a shortcut file in the documented binary format, read and written whole.
// Texts are kept in the ANSI form the IShellLinkA methods speak and written as UTF-16 string data;
// the target is written as the LinkInfo block's local base path, in ANSI and in UTF-16.
#include <platform/files.h>
#include <platform/shell.h>
#include <platform/text.h>
#include <platform/windowing.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "com_internal.h"
#include "com_object.h"

namespace platform {

namespace {

// Header flags.
constexpr DWORD kHasIdList = 0x1;
constexpr DWORD kHasLinkInfo = 0x2;
constexpr DWORD kHasName = 0x4;
constexpr DWORD kHasRelativePath = 0x8;
constexpr DWORD kHasWorkingDir = 0x10;
constexpr DWORD kHasArguments = 0x20;
constexpr DWORD kHasIconLocation = 0x40;
constexpr DWORD kIsUnicode = 0x80;
// The sum of the fixed fields Serialize writes: 4 size, 16 class ID, 4 flags, 4 attributes, 24
// times, 4 file size, 4 icon index, 4 show command, 2 hotkey and 10 zero bytes make 76, or 0x4C.
constexpr DWORD kHeaderSize = 0x4C;
// Nine DWORDs, 36 bytes. A header without the two UTF-16 offsets has seven, the 0x1C that Parse
// takes as the smallest block.
constexpr DWORD kLinkInfoHeaderSize = 0x24;  // with the UTF-16 path offsets
constexpr DWORD kVolumeIdAndLocalBasePath = 0x1;
constexpr DWORD kDriveFixed = 3;
// Files larger than this are no shortcuts.
constexpr DWORD kMaxFileSize = 1 << 20;

// Asks for the length first, then converts into a string of just that size. Empty text returns
// early because the conversion call treats a length of 0 as an error; a failed conversion also
// gives an empty string.
std::u16string Widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string wide(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const WCHAR* text, size_t length) {
  if (!text || length == 0) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

std::string Narrow(LPCOLESTR text) {
  size_t n = 0;
  while (text && text[n]) ++n;
  return Narrow(text, n);
}

// Copies into the caller's buffer of `capacity` characters, cut and always terminated.
HRESULT CopyOut(const std::string& text, LPSTR out, int capacity) {
  if (!out || capacity <= 0) return E_INVALIDARG;
  // One place is kept for the terminator: a capacity of 4 turns "notes" into "not". A cut text
  // still returns S_OK, so the caller is not told of the loss.
  const size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  return S_OK;
}

// Collects the file image in memory. Integers are appended as they lie in memory, which matches
// the format on a little-endian host.
class Writer {
 public:
  void U16(WORD v) { Bytes(&v, 2); }
  void U32(DWORD v) { Bytes(&v, 4); }
  void Bytes(const void* data, size_t n) { out.append(static_cast<const char*>(data), n); }
  void Zeros(size_t n) { out.append(n, '\0'); }
  // A string data entry: its count of UTF-16 units, then the units.
  void CountedText(const std::string& text) {
    std::u16string wide = Widen(text);
    // The count field has 16 bits. Without the cut, a longer text would be written whole under a
    // wrapped count, and a reader would lose its place in everything after it.
    if (wide.size() > 0xFFFF) wide.resize(0xFFFF);
    U16(static_cast<WORD>(wide.size()));
    Bytes(wide.data(), wide.size() * 2);
  }
  std::string out;
};

// Reads little-endian fields with every read checked against the end.
class Reader {
 public:
  Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}
  bool U16(WORD* v) { return Bytes(v, 2); }
  bool U32(DWORD* v) { return Bytes(v, 4); }
  bool Bytes(void* out, size_t n) {
    // at_ never passes size_, so the subtraction cannot wrap, whereas at_ + n could for a huge n.
    // A refused read leaves the position where it was.
    if (n > size_ - at_) return false;
    std::memcpy(out, data_ + at_, n);
    at_ += n;
    return true;
  }
  bool Skip(size_t n) {
    if (n > size_ - at_) return false;
    at_ += n;
    return true;
  }
  bool CountedText(bool unicode, std::string* text) {
    WORD count = 0;
    if (!U16(&count)) return false;
    if (!unicode) {
      // Without the Unicode flag the count is in bytes and the text is already ANSI; with it the
      // count is in 16-bit units, so twice as many bytes are read.
      if (count > size_ - at_) return false;
      text->assign(reinterpret_cast<const char*>(data_ + at_), count);
      at_ += count;
      return true;
    }
    std::u16string wide(count, u'\0');
    if (!Bytes(wide.data(), static_cast<size_t>(count) * 2)) return false;
    *text = Narrow(wide.data(), wide.size());
    return true;
  }
  size_t at() const { return at_; }

 private:
  const BYTE* data_;
  size_t size_;
  size_t at_ = 0;
};

// A zero-terminated text at an offset of the block; empty when the offset lies outside.
std::string TextAt(const BYTE* block, size_t size, DWORD offset) {
  // Offset 0 would point at the block's own size field, so it stands for "no text".
  if (offset == 0 || offset >= size) return {};
  const auto* start = reinterpret_cast<const char*>(block + offset);
  // strnlen stops at the block's end, so a text without a terminator is cut there and not read
  // beyond it.
  return std::string(start, strnlen(start, size - offset));
}

std::string WideTextAt(const BYTE* block, size_t size, DWORD offset) {
  if (offset == 0 || offset >= size) return {};
  std::u16string wide;
  // Both bytes of a unit must lie inside the block. They are copied out because the offset may be
  // odd, as it is in many files Serialize writes.
  for (size_t at = offset; at + 1 < size; at += 2) {
    WCHAR c;
    std::memcpy(&c, block + at, 2);
    if (!c) break;
    wide.push_back(c);
  }
  return Narrow(wide.data(), wide.size());
}

// The setters change the fields and mark the object dirty, Save turns the fields into a file image
// through Serialize, and Load replaces them through Parse. Both interfaces share one reference
// count, and nothing reaches the disk before Save.
class ShellLink final : public IShellLinkA, public IPersistFile, public RefCounted {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    // The object has an IUnknown in each of its two interface bases. IUnknown is answered through
    // IShellLinkA every time, since COM callers compare that pointer to tell whether two
    // interfaces belong to the same object.
    if (riid == IID_IUnknown || riid == IID_IShellLinkA) {
      *object = static_cast<IShellLinkA*>(this);
    } else if (riid == IID_IPersistFile || riid == IID_IPersist) {
      *object = static_cast<IPersistFile*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    // Reached only when a pointer was handed out; the caller owes one Release for it.
    Add();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Add(); }
  ULONG STDMETHODCALLTYPE Release() override { return Drop(); }

  // IShellLinkA
  HRESULT STDMETHODCALLTYPE GetPath(LPSTR file, int capacity, WIN32_FIND_DATAA* data, DWORD) override {
    // The find data is filled before the path buffer is checked, so it is set even when the call
    // then fails for a null buffer. Only the attributes and the file name carry values; times and
    // sizes stay zero.
    if (data) {
      *data = WIN32_FIND_DATAA{};
      data->dwFileAttributes = attributes_;
      const size_t slash = target_.find_last_of('\\');
      const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
      CopyOut(name, data->cFileName, sizeof data->cFileName);
    }
    const HRESULT hr = CopyOut(target_, file, capacity);
    // An object without a target answers S_FALSE with an empty text, which still passes a
    // SUCCEEDED test.
    return FAILED(hr) ? hr : target_.empty() ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDList(LPITEMIDLIST*) override { return Unsupported("GetIDList"); }
  HRESULT STDMETHODCALLTYPE SetIDList(LPCITEMIDLIST) override { return Unsupported("SetIDList"); }
  HRESULT STDMETHODCALLTYPE GetDescription(LPSTR name, int capacity) override {
    return CopyOut(description_, name, capacity);
  }
  HRESULT STDMETHODCALLTYPE SetDescription(LPCSTR name) override { return Set(&description_, name); }
  HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPSTR directory, int capacity) override {
    return CopyOut(workingDir_, directory, capacity);
  }
  HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCSTR directory) override { return Set(&workingDir_, directory); }
  HRESULT STDMETHODCALLTYPE GetArguments(LPSTR arguments, int capacity) override {
    return CopyOut(arguments_, arguments, capacity);
  }
  HRESULT STDMETHODCALLTYPE SetArguments(LPCSTR arguments) override { return Set(&arguments_, arguments); }
  HRESULT STDMETHODCALLTYPE GetHotkey(WORD* hotkey) override {
    if (!hotkey) return E_POINTER;
    *hotkey = hotkey_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHotkey(WORD hotkey) override {
    hotkey_ = hotkey;
    dirty_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetShowCmd(int* command) override {
    if (!command) return E_POINTER;
    *command = showCommand_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetShowCmd(int command) override {
    showCommand_ = command;
    dirty_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIconLocation(LPSTR path, int capacity, int* index) override {
    if (!index) return E_POINTER;
    *index = iconIndex_;
    return CopyOut(iconLocation_, path, capacity);
  }
  HRESULT STDMETHODCALLTYPE SetIconLocation(LPCSTR path, int index) override {
    iconIndex_ = index;
    return Set(&iconLocation_, path);
  }
  HRESULT STDMETHODCALLTYPE SetRelativePath(LPCSTR path, DWORD) override { return Set(&relativePath_, path); }
  HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override {
    // Nothing is searched for and no window is shown: a target that is gone stays gone.
    if (target_.empty() || GetFileAttributesA(target_.c_str()) == INVALID_FILE_ATTRIBUTES)
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPath(LPCSTR file) override {
    const HRESULT hr = Set(&target_, file);
    const DWORD attributes = target_.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(target_.c_str());
    // A target need not exist when it is set. Its attributes are then stored as 0, because
    // INVALID_FILE_ATTRIBUTES has every bit set and would be written to the file as if all
    // attributes applied.
    attributes_ = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
    return hr;
  }

  // IPersistFile
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_ShellLink;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(LPCOLESTR file, DWORD) override {
    if (!file) return E_INVALIDARG;
    const std::string path = Narrow(file);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    const DWORD size = GetFileSize(h, nullptr);
    // A failed GetFileSize returns 0xFFFFFFFF, which is above the limit too, so one comparison
    // covers both cases and no large buffer is allocated.
    std::string bytes(size <= kMaxFileSize ? size : 0, '\0');
    DWORD read = 0;
    const bool ok = size <= kMaxFileSize && ReadFile(h, bytes.data(), size, &read, nullptr) && read == size;
    CloseHandle(h);
    // Parse changes the fields only when it succeeds, so after a failed load the object still
    // holds its former shortcut, file name and dirty state.
    if (!ok || !Parse(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size())) return E_FAIL;
    file_ = path;
    dirty_ = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Save(LPCOLESTR file, BOOL remember) override {
    // A null name saves to the current file, the one last loaded or remembered. With neither there
    // is nowhere to write.
    const std::string path = file ? Narrow(file) : file_;
    if (path.empty()) return E_INVALIDARG;
    // The image is complete before the file is opened, since CREATE_ALWAYS empties an existing
    // file at once.
    const std::string bytes = Serialize();
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    DWORD written = 0;
    const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(h);
    if (!ok) return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    // Saving under another name without "remember" writes a copy: the current file stays as it was
    // and the object stays dirty if it was dirty.
    if (remember || !file) {
      file_ = path;
      dirty_ = false;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* file) override {
    if (!file) return E_POINTER;
    const std::u16string wide = Widen(file_);
    // The text is allocated with the COM task allocator because the caller frees it with
    // CoTaskMemFree. Without a current file the caller gets an allocated empty string and S_FALSE,
    // and must free that too.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, wide.data(), wide.size() * sizeof(OLECHAR));
    copy[wide.size()] = 0;
    *file = copy;
    return file_.empty() ? S_FALSE : S_OK;
  }

 private:
  // The shared path of the text setters. Null is refused and leaves the field alone; "" clears it,
  // and Serialize then leaves out its flag and its entry.
  HRESULT Set(std::string* field, LPCSTR text) {
    if (!text) return E_INVALIDARG;
    *field = text;
    dirty_ = true;
    return S_OK;
  }
  static HRESULT Unsupported(const char* method) {
    ComLogUnsupported(method, "item ID lists of shell links", 0);
    return E_NOTIMPL;
  }

  // Builds the whole file: header, LinkInfo block, string data, end mark. The flags are settled
  // first because they are the only sign of which later parts are there, so each part below is
  // written under the same flag.
  std::string Serialize() const {
    Writer w;
    DWORD flags = kIsUnicode;
    if (!target_.empty()) flags |= kHasLinkInfo;
    if (!description_.empty()) flags |= kHasName;
    if (!relativePath_.empty()) flags |= kHasRelativePath;
    if (!workingDir_.empty()) flags |= kHasWorkingDir;
    if (!arguments_.empty()) flags |= kHasArguments;
    if (!iconLocation_.empty()) flags |= kHasIconLocation;
    w.U32(kHeaderSize);
    w.Bytes(&CLSID_ShellLink, sizeof CLSID_ShellLink);
    w.U32(flags);
    w.U32(attributes_);
    w.Zeros(3 * 8);  // creation, access and write times
    w.U32(0);        // file size
    w.U32(static_cast<DWORD>(iconIndex_));
    w.U32(static_cast<DWORD>(showCommand_));
    w.U16(hotkey_);
    // Reserved fields; Parse skips the same 10 bytes.
    w.Zeros(2 + 4 + 4);
    if (flags & kHasLinkInfo) {
      const std::u16string wide = Widen(target_);
      // Size, drive type, serial number and label offset, plus the single zero byte of the label:
      // 17 bytes.
      constexpr DWORD kVolumeIdSize = 4 * 4 + 1;  // an empty label
      // Offsets count from the start of the block and must match the writes below byte for byte.
      // For the 8-character target "C:\a.txt" the base is 36 + 17 = 53, the suffix 53 + 8 + 1 =
      // 62, the wide base 63, the wide suffix 63 + 9 * 2 = 81 and the total 83.
      const DWORD base = kLinkInfoHeaderSize + kVolumeIdSize;
      const DWORD suffix = base + static_cast<DWORD>(target_.size()) + 1;
      const DWORD wideBase = suffix + 1;
      const DWORD wideSuffix = wideBase + static_cast<DWORD>(wide.size() + 1) * 2;
      const DWORD total = wideSuffix + 2;
      w.U32(total);
      w.U32(kLinkInfoHeaderSize);
      w.U32(kVolumeIdAndLocalBasePath);
      w.U32(kLinkInfoHeaderSize);  // the volume ID follows the header
      w.U32(base);
      w.U32(0);  // no network part
      w.U32(suffix);
      w.U32(wideBase);
      w.U32(wideSuffix);
      w.U32(kVolumeIdSize);
      w.U32(kDriveFixed);
      w.U32(0);     // serial number
      // This offset counts from the start of the volume ID, not of the LinkInfo block.
      w.U32(0x10);  // the label follows the four fields
      w.Zeros(1);
      // The extra byte is the terminator that the suffix offset allows for.
      w.Bytes(target_.c_str(), target_.size() + 1);
      w.Zeros(1);  // empty common path suffix
      w.Bytes(wide.c_str(), (wide.size() + 1) * 2);
      w.Zeros(2);
    }
    // The entries carry no tag, so a reader knows them by their order alone. It must stay the same
    // as in Parse's kStrings table.
    if (flags & kHasName) w.CountedText(description_);
    if (flags & kHasRelativePath) w.CountedText(relativePath_);
    if (flags & kHasWorkingDir) w.CountedText(workingDir_);
    if (flags & kHasArguments) w.CountedText(arguments_);
    if (flags & kHasIconLocation) w.CountedText(iconLocation_);
    w.U32(0);  // the terminal block of the extra data
    return w.out;
  }

  // Reads everything into locals and stores it in the object only at the end, so a file that
  // breaks off midway changes nothing. Returns false for a wrong header size or class ID and for a
  // part that runs past the end of the data.
  bool Parse(const BYTE* data, size_t size) {
    Reader r(data, size);
    DWORD headerSize = 0, flags = 0, attributes = 0, iconIndex = 0, showCommand = 0;
    CLSID clsid{};
    WORD hotkey = 0;
    if (!r.U32(&headerSize) || headerSize != kHeaderSize || !r.Bytes(&clsid, sizeof clsid) ||
        !(clsid == CLSID_ShellLink) || !r.U32(&flags) || !r.U32(&attributes) || !r.Skip(3 * 8 + 4) ||
        !r.U32(&iconIndex) || !r.U32(&showCommand) || !r.U16(&hotkey) || !r.Skip(10))
      return false;
    // The list is stepped over, not read: the target comes from the LinkInfo block alone, and a
    // shortcut that has only an ID list loads with an empty target.
    if (flags & kHasIdList) {
      WORD listSize = 0;
      if (!r.U16(&listSize) || !r.Skip(listSize)) return false;
    }
    std::string target;
    if (flags & kHasLinkInfo) {
      // The offsets in the block are relative to this point, and so is the jump to its end.
      const size_t start = r.at();
      DWORD infoSize = 0, infoHeaderSize = 0, infoFlags = 0, volumeOffset = 0, baseOffset = 0, networkOffset = 0,
            suffixOffset = 0, wideBaseOffset = 0, wideSuffixOffset = 0;
      // The block must hold at least its seven basic fields and must end within the file; the text
      // lookups below rely on infoSize as their bound.
      if (!r.U32(&infoSize) || infoSize < 0x1C || infoSize > size - start || !r.U32(&infoHeaderSize) ||
          !r.U32(&infoFlags) || !r.U32(&volumeOffset) || !r.U32(&baseOffset) || !r.U32(&networkOffset) ||
          !r.U32(&suffixOffset))
        return false;
      // A shorter header has no UTF-16 offsets. They then stay 0, and the ANSI texts are used.
      if (infoHeaderSize >= 0x24 && (!r.U32(&wideBaseOffset) || !r.U32(&wideSuffixOffset))) return false;
      const BYTE* block = data + start;
      if (infoFlags & kVolumeIdAndLocalBasePath) {
        // The path is stored as a base and a suffix that are joined. Serialize puts the whole path
        // in the base and leaves the suffix empty.
        target = infoHeaderSize >= 0x24 && wideBaseOffset
                     ? WideTextAt(block, infoSize, wideBaseOffset) + WideTextAt(block, infoSize, wideSuffixOffset)
                     : TextAt(block, infoSize, baseOffset) + TextAt(block, infoSize, suffixOffset);
      }
      // Moves from the last field read to the end of the block: with a size of 83 and 36 bytes
      // read, 47 are skipped. If the header claims the UTF-16 offsets but the block is too small
      // for them, the difference wraps to a huge number and Skip refuses it.
      if (!r.Skip(start + infoSize - r.at())) return false;
    }
    const bool unicode = (flags & kIsUnicode) != 0;
    std::string description, relativePath, workingDir, arguments, iconLocation;
    const struct {
      DWORD flag;
      std::string* text;
    } kStrings[] = {{kHasName, &description},
                    {kHasRelativePath, &relativePath},
                    {kHasWorkingDir, &workingDir},
                    {kHasArguments, &arguments},
                    {kHasIconLocation, &iconLocation}};
    // Every entry whose flag is set has to be read, wanted or not, because the next one starts
    // where it ends.
    for (const auto& s : kStrings)
      if ((flags & s.flag) && !r.CountedText(unicode, s.text)) return false;
    // Nothing can fail from here on. The dirty mark and the file name are left to Load.
    target_ = target;
    description_ = description;
    relativePath_ = relativePath;
    workingDir_ = workingDir;
    arguments_ = arguments;
    iconLocation_ = iconLocation;
    attributes_ = attributes;
    // The index is signed but travels as a DWORD: -5 is written as 0xFFFFFFFB and comes back as
    // -5.
    iconIndex_ = static_cast<int>(iconIndex);
    showCommand_ = static_cast<int>(showCommand);
    hotkey_ = hotkey;
    return true;
  }

  // file_ is the current file for Save and GetCurFile. It is set by Load and by a remembered Save,
  // and is not part of the file's contents.
  std::string target_, description_, relativePath_, workingDir_, arguments_, iconLocation_, file_;
  DWORD attributes_ = 0;
  int iconIndex_ = 0;
  int showCommand_ = SW_SHOWNORMAL;
  WORD hotkey_ = 0;
  bool dirty_ = false;
};

}  // namespace

// The return value says only whether the class ID is the shell link's; whether creation worked is
// in *result. On false, *result is left untouched so that the caller can try other classes.
bool CreateShellLinkObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object, HRESULT* result) {
  if (!(clsid == CLSID_ShellLink)) return false;
  if (outer) {
    *result = CLASS_E_NOAGGREGATION;
    return true;
  }
  auto* link = new ShellLink;
  *result = link->QueryInterface(riid, object);
  // Drops the reference held here. After a successful QueryInterface the caller's reference keeps
  // the object alive; after a failed one this release frees it.
  link->Release();
  return true;
}

}  // namespace platform
