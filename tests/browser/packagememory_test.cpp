// A page extracting a large package through the "ZELPackage" script class holds the extraction's
// buffers, not the package: its own program, because it counts the heap by standing in for the C
// allocator.
#include <gtest/gtest.h>
#include <platform/files.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "allocation_counter.h"
#include "browser/scriptclasses.h"
#include "package/package.h"
#include "package/streamed_package.h"
#include "pagehost.h"

using namespace bridgetest;

TEST(PackageScriptMemory, PageExtractsALargePackageInBoundedMemory) {
  // The XXXXXX tail is required by mkdtemp, which overwrites it in place, so the pattern has to be
  // a writable array and not a string literal.
  char pattern[] = "/tmp/zelcc-bridge-XXXXXX";
  const std::string host = mkdtemp(pattern);
  const std::string sys = platform::SystemPath(host);
  // The sanitizers own the allocator: there only the bytes are checked, on a smaller package.
  constexpr size_t kTotal = bench::kCountsAllocations ? 200u << 20 : 24u << 20;
  std::vector<std::pair<std::string, size_t>> entries;
  size_t sum = 0;
  for (int i = 0; sum < kTotal; ++i) {
    // Each fourth entry, from the first on, is a little over 9 MiB and the rest are small: i = 4
    // gives 9 MiB + 2044 bytes, i = 5 gives 2185. One large entry fits under the 16 MiB limit
    // checked below, two held at once would not.
    const size_t size = i % 4 == 0 ? (9u << 20) + static_cast<size_t>(i) * 511 : 2000 + i * 37;
    entries.emplace_back("d" + std::to_string(i % 3) + "\\f" + std::to_string(i) + ".js", size);
    sum += size;
  }
  ZELPACKAGE* small = ZELPackageCreate(ZELPKG_TAGGED | ZELPKG_COMPRESS | ZELPKG_ENCRYPT, (sys + "\\small.zpk").c_str(),
                                       ZELPKG_MULTIPLE, "pw");
  ASSERT_TRUE(ZELPackageAddData(small, "x", "1", "x", 1));
  ASSERT_TRUE(ZELPackageClose(small, nullptr, 0));
  ZELPackageRecordDelete(small);
  packagetest::WriteStreamedPackage(host + "/big.zpk", host + "/small.zpk", entries);

  {
    std::shared_ptr<TestContainer> page = TestContainer::Create("packages", "<p></p>");
    ASSERT_TRUE(ZELRegisterScriptClasses(page));
    std::string escaped;
    // Backslashes are doubled because the path is pasted into a script string literal, where a
    // single one would start an escape.
    for (char c : sys) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    page->Eval("var dir = '" + escaped + "', p = new ZELPackage(dir + '\\\\big.zpk');");
    // Measuring starts after the page and the script object exist, so their own memory is not
    // charged to the extraction.
    const long long before = bench::ResetHeapPeak();
    EXPECT_EQ("true:0", page->Eval("p.Open('pw').Success + ':' + p.Extract(dir + '\\\\out').ErrorCode"));
    const long long peak = bench::HeapPeakBytes(before);
    if (bench::kCountsAllocations) {
      EXPECT_LT(peak, 16ll << 20) << "peak heap of the page's extraction: " << peak;
    }
    EXPECT_EQ("true", page->Eval("p.Close().Success"));
    page->Close();
  }
  // HoldsEntry gets the entry's index as well as its size, so the list must keep the order in
  // which it was written. Names use backslashes in the package and slashes on the host.
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string name = entries[i].first;
    std::replace(name.begin(), name.end(), '\\', '/');
    ASSERT_TRUE(packagetest::HoldsEntry(host + "/out/" + name, static_cast<int>(i), entries[i].second)) << name;
  }
  ASSERT_EQ(0, std::system(("rm -rf '" + host + "'").c_str()));
}
