// The small records and services of the script functions: the saturating PCM mix, the "Alert"
// text, the machine id and the container's access token.
#include <gtest/gtest.h>
#include <platform/files.h>
#include <platform/iphlpapi.h>
#include <platform/windowing.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "base/heap.h"
#include "browser/handles.h"
#include "browser/hostrecords.h"

namespace {

// The 16-bit sum is held between -32767 and 32767, not at the type's own lower limit. So 30000 +
// 10000 gives 32767, and -32768 mixed with silence still comes out as -32767.
TEST(PcmMix, SaturatesAtTheSymmetricLimits) {
  struct Case16 {
    SHORT a, b, out;
  } cases16[] = {{30000, 10000, 32767}, {-30000, -10000, -32767}, {100, -300, -200}, {-32768, 0, -32767}};
  for (const Case16& c : cases16) {
    SHORT out = 0;
    EXPECT_TRUE(PcmMixSaturate(2, &c.a, &out, &c.b, 16));
    EXPECT_EQ(c.out, out) << c.a << " + " << c.b;
  }
  // 8-bit samples are unsigned with silence at 128, so the sum is taken on the distance from 128
  // and held to plus or minus 127. 100 + 100 is -28 + -28 = -56, which is stored as 72; 0 + 0
  // would be -256, is held at -127 and is stored as 1.
  struct Case8 {
    BYTE a, b, out;
  } cases8[] = {{250, 250, 255}, {0, 0, 1}, {128, 200, 200}, {100, 100, 72}};
  for (const Case8& c : cases8) {
    BYTE out = 0;
    EXPECT_TRUE(PcmMixSaturate(1, &c.a, &out, &c.b, 8));
    EXPECT_EQ(c.out, out) << int(c.a) << " + " << int(c.b);
  }
  // The count is in bytes: two 16-bit samples in four bytes, the third left alone.
  const SHORT a[3] = {1, 2, 3}, b[3] = {10, 20, 30};
  // 99 is a marker that no mix of these inputs would give at that place (3 + 30 is 33), so a write
  // past the byte count shows up.
  SHORT out[3] = {0, 0, 99};
  PcmMixSaturate(4, a, out, b, 16);
  EXPECT_EQ((std::vector<SHORT>{11, 22, 99}), std::vector<SHORT>(out, out + 3));
}

// The tab is dropped, not turned into a space: "a\tb" becomes "ab". A null title leaves the prefix
// empty but keeps the two line breaks after it.
TEST(Alert, PrefixLineBreaksAndNoTabs) {
  EXPECT_EQ("Title\r\n\r\nab", AlertBoxText("Title", "a\tb"));
  EXPECT_EQ("\r\n\r\ntext", AlertBoxText(nullptr, "text"));
  // Four characters of line breaks plus 1024 of text make 1028, so the text of 2000 is cut to
  // 1024.
  EXPECT_EQ(1028u, AlertBoxText(nullptr, std::string(2000, 'x').c_str()).size());
  EXPECT_TRUE(AlertBox("P", "%d items", 3));
}

TEST(MachineId, AdapterAddressAndVolumeSerial) {
  std::string id;
  ASSERT_TRUE(ZELFormatMachineID(&id));
  // Sixteen characters for the address, a dot and eight hex digits for the volume serial: 16 + 1 +
  // 8 = 25.
  ASSERT_EQ(25u, id.size());
  for (size_t i = 0; i < id.size(); ++i)
    EXPECT_TRUE(i == 16 ? id[i] == '.' : std::isdigit(static_cast<unsigned char>(id[i])) || (id[i] >= 'A' && id[i] <= 'F')) << id;
  DWORD serial = 0;
  GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
  char tail[16];
  // The serial is padded with zeros to eight digits: 0x1A2B would give ".00001A2B". Without the
  // padding the id's length would change with the disk.
  snprintf(tail, sizeof tail, ".%08X", static_cast<unsigned>(serial));
  EXPECT_EQ(tail, id.substr(16));
  ULONG size = 0;
  // The call without a buffer either reports that there is no adapter, in which case the id starts
  // with sixteen zeros, or fills in the size that the second call needs.
  if (GetAdaptersInfo(nullptr, &size) == ERROR_NO_DATA) {
    EXPECT_EQ(std::string(16, '0'), id.substr(0, 16));
  } else {
    std::vector<BYTE> buffer(size);
    ASSERT_EQ(static_cast<DWORD>(NO_ERROR), GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size));
    char first[3];
    // Just the first address byte is compared, so this checks where the address starts and its
    // upper-case hex form, not the rest of it.
    snprintf(first, sizeof first, "%02X", reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data())->Address[0]);
    EXPECT_EQ(first, id.substr(0, 2));
  }
}

TEST(AccessToken, TaggedWithTheNameAtTheEnd) {
  const char* name = "a rather long token name";
  ZELIBCACCESSTOKEN* token = ZELIBCAccessTokenNew(name);
  ASSERT_NE(nullptr, token);
  int buffer = 0;
  ZELIBCAccessTokenInit(token, name, 7, 9, &buffer);
  // The name lives in the token's own block, so the block has to cover the structure and the
  // name's length together.
  EXPECT_TRUE(IsValidMemoryBlock(token, sizeof(ZELIBCACCESSTOKEN) + strlen(name)));
  EXPECT_TRUE(CheckTag("+ZELIBCACCESSTOKEN", token));
  EXPECT_EQ(7u, token->value);
  EXPECT_EQ(9u, token->data);
  // The token keeps the caller's pointer itself and not a copy of what it points to. Here that is
  // a local variable, which the token must not outlive.
  EXPECT_EQ(&buffer, token->buffer);
  EXPECT_STREQ(name, token->name);
  HeapFreeExt(token);
}

TEST(Handles, AWindowHandleKeepsTheWindowRecordUntilItGoes) {
  HWND window = CreateWindowExA(0, "STATIC", "w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  DWORD weakId = 0;
  CZELDispatchEx* handle = nullptr;
  {
    // The inner scope ends the life of the two strong pointers, record and entry. If they lasted
    // longer, they would keep the window record alive and the checks below would say nothing about
    // the handle.
    ZELWindowPtr record = ZELCreateWindowParam(window, nullptr, "w", 0);
    ASSERT_TRUE(record.IsSet());
    weakId = LockedPtrGetWeakId(record);
    handle = ZELHandleCreate<ZELBASEWINDOW>(5, record, nullptr);
    ASSERT_NE(nullptr, handle);
    char key[32];
    // The second half of the key is the record's weak id in eight hex digits, and the whole key is
    // what finds the handle's entry again.
    snprintf(key, sizeof key, "0000001A.%08X", static_cast<unsigned>(LockedPtrGetWeakId(record)));
    EXPECT_STREQ(key, static_cast<const char*>(handle->userData));
    LockedPtr<ZELHandleRecord> entry = ZELHandleFromKey(key);
    ASSERT_TRUE(entry.IsSet());
    EXPECT_EQ(ZELHANDLE_WINDOW, entry->kind);
    EXPECT_EQ(5u, entry->owner);
    EXPECT_EQ(1u, entry->flag);
    EXPECT_EQ(record.get(), entry->object);
    EXPECT_EQ(GetCurrentThreadId(), entry->threadId);
  }
  // The window lets go of its record; the handle still holds it.
  ZELWindowParamBlockFree(window);
  DestroyWindow(window);
  // The look-up goes through the weak id, and its pointer ends with the lambda, so asking does not
  // itself keep the record alive.
  auto alive = [&] {
    ZELWindowPtr found;
    found.AssignTemp(LockedPtrFromWeakId<ZELBASEWINDOW>(weakId));
    return found.IsSet();
  };
  EXPECT_TRUE(alive());
  // The handle is the last holder by now, so this release ends the record and the weak id finds
  // nothing from here on.
  handle->Release();
  EXPECT_FALSE(alive());
}

TEST(Handles, ANamedProfilerIsFoundByItsNameWhileAHandleHoldsIt) {
  const char name[] = "ZELCC.PROFILER.0000ABCD.ZELCC";
  DWORD weakId = 0;
  CZELDispatchEx* handle = nullptr;
  {
    LockedPtr<ZELProfiler> profiler;
    profiler.InitNew("ZELCC");
    weakId = LockedPtrGetWeakId(profiler);
    handle = ZELHandleCreate<ZELProfiler>(0, profiler, nullptr, name);
    LockedPtr<ZELHandleRecord> found = ZELHandleFindByName(name);
    ASSERT_TRUE(found.IsSet());
    EXPECT_EQ(ZELHANDLE_PROFILER, found->kind);
    EXPECT_EQ(profiler.get(), found->object);
    EXPECT_EQ(name, found->name);
    // A second record never takes a name that a live record holds.
    LockedPtr<ZELProfiler> other;
    other.InitNew("other");
    // The second handle is still made although its name is taken; the look-up by that name goes on
    // giving the first profiler.
    CZELDispatchEx* second = ZELHandleCreate<ZELProfiler>(0, other, nullptr, name);
    EXPECT_EQ(profiler.get(), ZELHandleFindByName(name)->object);
    second->Release();
  }
  // The names differ in their last part alone, so the whole name has to match and not just its
  // beginning.
  EXPECT_FALSE(ZELHandleFindByName("ZELCC.PROFILER.0000ABCD.other").IsSet());
  auto alive = [&] {
    LockedPtr<ZELProfiler> found;
    found.AssignTemp(LockedPtrFromWeakId<ZELProfiler>(weakId));
    return found.IsSet();
  };
  EXPECT_TRUE(alive());
  handle->Release();
  // The name goes together with the handle: after the release neither the name nor the weak id
  // leads to the profiler.
  EXPECT_FALSE(ZELHandleFindByName(name).IsSet());
  EXPECT_FALSE(alive());
}

}  // namespace
