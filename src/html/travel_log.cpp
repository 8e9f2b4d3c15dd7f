// The travel log of a top-level browser and its ITravelLogStg service.
#include <atomic>
#include <cstring>

#include "html/browser_internal.h"

namespace html {

// Keeps the list of visited pages with a current position, and offers it to hosts through COM.
// Committed, Insert, Remove and Trim change the list, and each must keep current_ on the page
// shown as indexes shift. Entries are shared pointers compared by identity, so two visits to one
// URL stay distinct. The COM objects wrap these pointers: Service turns a caller's entry back into
// ours with TravelEntryOf, works on the browser's log and, after adding or removing an entry,
// reports the back and forward states anew.
void TravelLog::Committed(const Text& url, const std::shared_ptr<TravelEntry>& travelled) {
  if (travelled) {
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i] == travelled) {
        // Travelling only moves the position, so the entries ahead remain. The URL is written
        // again because the page that arrived may have another address than the one stored.
        current_ = static_cast<int>(i);
        travelled->url = url;
        return;
      }
  }
  // A new navigation drops everything ahead of the current page: with A, B, C and B current, going
  // to D leaves A, B, D. An entry to travel to that is no longer in the log ends up here too and
  // counts as a new page.
  if (current_ >= 0) entries_.resize(static_cast<size_t>(current_) + 1);
  entries_.push_back(std::make_shared<TravelEntry>(TravelEntry{url, Text()}));
  current_ = static_cast<int>(entries_.size()) - 1;
  Trim(entries_.back());
}

// Drops entries from the oldest end until the limit holds, sparing the current page and the one
// just added. After an erase, i stays put because the next entry has moved into its place.
void TravelLog::Trim(const std::shared_ptr<TravelEntry>& added) {
  for (size_t i = 0; entries_.size() > kMaxEntries && i < entries_.size();) {
    if (static_cast<int>(i) == current_ || entries_[i] == added) {
      ++i;
      continue;
    }
    entries_.erase(entries_.begin() + static_cast<long>(i));
    // Erasing ahead of the current page moves that page down by one, and the index must follow.
    if (static_cast<int>(i) < current_) --current_;
  }
}

void TravelLog::SetTitle(const Text& title) {
  if (current_ >= 0) entries_[static_cast<size_t>(current_)]->title = title;
}

std::shared_ptr<TravelEntry> TravelLog::Relative(int offset) const {
  if (current_ < 0) return nullptr;
  // The sum is made in a wider type, so a huge offset from the caller cannot overflow int before
  // the range check. Offset 0 gives the current entry.
  const long long index = static_cast<long long>(current_) + offset;
  if (index < 0 || index >= static_cast<long long>(entries_.size())) return nullptr;
  return entries_[static_cast<size_t>(index)];
}

// Lists go outward from the current page, nearest first. With A, B, C, D and C current, back gives
// B, A and fore gives D; with all three flags the result is B, A, C, D.
std::vector<std::shared_ptr<TravelEntry>> TravelLog::Select(DWORD flags) const {
  std::vector<std::shared_ptr<TravelEntry>> out;
  if (current_ < 0) return out;
  if (flags & TLEF_RELATIVE_BACK)
    for (int i = current_ - 1; i >= 0; --i) out.push_back(entries_[static_cast<size_t>(i)]);
  if (flags & TLEF_RELATIVE_INCLUDE_CURRENT) out.push_back(entries_[static_cast<size_t>(current_)]);
  if (flags & TLEF_RELATIVE_FORE)
    for (size_t i = static_cast<size_t>(current_) + 1; i < entries_.size(); ++i) out.push_back(entries_[i]);
  return out;
}

bool TravelLog::Remove(const std::shared_ptr<TravelEntry>& entry) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i] != entry) continue;
    // The page shown stays in the log.
    if (static_cast<int>(i) == current_) return false;
    entries_.erase(entries_.begin() + static_cast<long>(i));
    if (static_cast<int>(i) < current_) --current_;
    return true;
  }
  return false;
}

// Without relativeTo the new entry is placed next to the current one. Returns null when relativeTo
// is given but not in the log.
std::shared_ptr<TravelEntry> TravelLog::Insert(const Text& url, const Text& title,
                                               const std::shared_ptr<TravelEntry>& relativeTo, bool before) {
  auto entry = std::make_shared<TravelEntry>(TravelEntry{url, title});
  // In an empty log the first entry becomes the current one, whatever relativeTo and before say.
  if (current_ < 0) {
    entries_.push_back(entry);
    current_ = 0;
    return entry;
  }
  size_t at = static_cast<size_t>(current_);
  if (relativeTo) {
    bool found = false;
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i] == relativeTo) {
        at = i;
        found = true;
      }
    if (!found) return nullptr;
  }
  const size_t position = before ? at : at + 1;
  entries_.insert(entries_.begin() + static_cast<long>(position), entry);
  // An entry put at or before the current position pushes the current page up. With current_ 2,
  // inserting before it uses position 2 and current_ becomes 3; inserting after it uses position 3
  // and current_ stays 2.
  if (static_cast<int>(position) <= current_) ++current_;
  // Must follow the shift of current_, since Trim spares the page at that index.
  Trim(entry);
  return entry;
}

bool TravelLog::Contains(const std::shared_ptr<TravelEntry>& entry) const {
  for (const auto& e : entries_)
    if (e == entry) return true;
  return false;
}

namespace {

// {6A8E4C1B-2F0D-4E77-A3B2-5C9D11F07E42}: a private interface by which an entry of ours is known.
constexpr IID IID_IZelTravelEntry = {0x6A8E4C1B, 0x2F0D, 0x4E77, {0xA3, 0xB2, 0x5C, 0x9D, 0x11, 0xF0, 0x7E, 0x42}};

// Copies the text with its terminating zero into COM task memory, which the receiver frees with
// CoTaskMemFree.
LPOLESTR TaskText(const Text& text) {
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (out) std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return out;
}

// Reference counting for the COM classes below. Self is the final class: Release casts to it
// before deleting, so the right destructor runs without a virtual one.
template <class Self, class Interface>
class Unknown : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (!n) delete static_cast<Self*>(this);
    return n;
  }

 private:
  // Starts at 1, so whoever calls new holds the first reference and the objects are handed out
  // without another AddRef.
  std::atomic<ULONG> refs_{1};
};

// Shares the log's entry rather than copying it, so it shows later title and URL changes and stays
// readable after the entry has left the log.
class Entry final : public Unknown<Entry, ITravelLogEntry> {
 public:
  explicit Entry(std::shared_ptr<TravelEntry> entry) : entry_(std::move(entry)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    // This answer gives the Entry pointer itself with no AddRef. It is borrowed: TravelEntryOf
    // reads from it at once and must not release it.
    if (riid == IID_IZelTravelEntry) {
      *object = this;
      return S_OK;
    }
    if (riid == IID_IUnknown || riid == IID_ITravelLogEntry) {
      *object = static_cast<ITravelLogEntry*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetTitle(LPOLESTR* title) override {
    if (!title) return E_POINTER;
    *title = TaskText(entry_->title);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetURL(LPOLESTR* url) override {
    if (!url) return E_POINTER;
    *url = TaskText(entry_->url);
    return S_OK;
  }
  const std::shared_ptr<TravelEntry>& entry() const { return entry_; }

 private:
  std::shared_ptr<TravelEntry> entry_;
};

// Walks a list fixed when the enumerator was made, so adding or removing log entries does not
// disturb a walk under way.
class Entries final : public Unknown<Entries, IEnumTravelLogEntry> {
 public:
  explicit Entries(std::vector<std::shared_ptr<TravelEntry>> entries) : entries_(std::move(entries)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumTravelLogEntry) {
      *object = static_cast<IEnumTravelLogEntry*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, ITravelLogEntry** entries, ULONG* fetched) override {
    if (!entries) return E_POINTER;
    ULONG n = 0;
    while (n < count && next_ < entries_.size()) entries[n++] = new Entry(entries_[next_++]);
    if (fetched) *fetched = n;
    // S_FALSE tells the caller that fewer than count came. With three entries left and count 5,
    // three are stored, fetched is 3 and the next call gives 0.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    next_ = std::min(entries_.size(), next_ + count);
    return next_ < entries_.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumTravelLogEntry** clone) override {
    if (!clone) return E_POINTER;
    auto* copy = new Entries(entries_);
    // The copy goes on from the same place, and from then on the two move independently.
    copy->next_ = next_;
    *clone = copy;
    return S_OK;
  }

 private:
  std::vector<std::shared_ptr<TravelEntry>> entries_;
  size_t next_ = 0;
};

// Holds a reference to the browser, so the log it reaches through it lasts as long as a host keeps
// the service.
class Service final : public Unknown<Service, ITravelLogStg> {
 public:
  explicit Service(WebBrowser* browser) : browser_(browser) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITravelLogStg) {
      *object = static_cast<ITravelLogStg*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE CreateEntry(LPCOLESTR url, LPCOLESTR title, ITravelLogEntry* relativeTo, BOOL prepend,
                                        ITravelLogEntry** entry) override {
    if (!url) return E_INVALIDARG;
    // A null relativeTo, or an entry that is not one of ours, becomes null here and places the new
    // entry by the current page.
    auto made = browser_->travelLog().Insert(url, title ? Text(title) : Text(), TravelEntryOf(relativeTo), prepend);
    if (!made) return E_FAIL;
    Changed();
    if (entry) *entry = new Entry(made);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TravelTo(ITravelLogEntry* entry) override {
    auto e = TravelEntryOf(entry);
    // A host can keep an entry object after its entry was removed or trimmed, so membership is
    // checked before travelling.
    if (!e || !browser_->travelLog().Contains(e)) return E_INVALIDARG;
    return browser_->TravelTo(e);
  }
  HRESULT STDMETHODCALLTYPE EnumEntries(DWORD flags, IEnumTravelLogEntry** entries) override {
    if (!entries) return E_POINTER;
    *entries = new Entries(browser_->travelLog().Select(flags));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindEntries(DWORD flags, LPCOLESTR url, IEnumTravelLogEntry** entries) override {
    if (!entries || !url) return E_POINTER;
    std::vector<std::shared_ptr<TravelEntry>> found;
    for (auto& e : browser_->travelLog().Select(flags))
      if (e->url == url) found.push_back(e);
    *entries = new Entries(std::move(found));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCount(DWORD flags, DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(browser_->travelLog().Select(flags).size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveEntry(ITravelLogEntry* entry) override {
    if (!browser_->travelLog().Remove(TravelEntryOf(entry))) return E_FAIL;
    Changed();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRelativeEntry(int offset, ITravelLogEntry** entry) override {
    if (!entry) return E_POINTER;
    *entry = nullptr;
    auto e = browser_->travelLog().Relative(offset);
    if (!e) return E_FAIL;
    *entry = new Entry(e);
    return S_OK;
  }

 private:
  void Changed() {
    browser_->FireCommandState(CSC_NAVIGATEBACK, browser_->travelLog().CanGoBack());
    browser_->FireCommandState(CSC_NAVIGATEFORWARD, browser_->travelLog().CanGoForward());
  }
  Ref<WebBrowser> browser_;
};

}  // namespace

IUnknown* CreateTravelLogService(WebBrowser* browser) { return static_cast<ITravelLogStg*>(new Service(browser)); }

ITravelLogEntry* CreateTravelLogEntry(const std::shared_ptr<TravelEntry>& entry) { return new Entry(entry); }

std::shared_ptr<TravelEntry> TravelEntryOf(ITravelLogEntry* entry) {
  if (!entry) return nullptr;
  Entry* ours = nullptr;
  if (FAILED(entry->QueryInterface(IID_IZelTravelEntry, reinterpret_cast<void**>(&ours))) || !ours) return nullptr;
  return ours->entry();
}

}  // namespace html
