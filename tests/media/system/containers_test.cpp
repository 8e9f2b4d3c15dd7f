/*
 * Exercises the map and list wrappers through their public calls, storing plain pointers to local
 * variables. The map test follows ordering, replacement and erasing; the list test follows both
 * ends, traversal and emptying. The last test destroys filled and empty containers while a trace
 * capture is installed, and checks that only the filled ones report a leak.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media/system/list_wrapper.h"
#include "media/system/map_wrapper.h"
#include "media/system/trace_capture.h"

namespace dederi {
namespace {

using test::ScopedTraceCapture;
using test::TraceCapture;

std::vector<int> Ids(const MapWrapper& map) {
  std::vector<int> ids;
  for (MapItem* item = map.First(); item != nullptr; item = map.Next(item)) ids.push_back(item->GetId());
  return ids;
}

TEST(MapWrapperTest, OrderedInsertReplaceFindAndErase) {
  MapWrapper map;
  int a = 1, b = 2, c = 3;
  EXPECT_EQ(map.Insert(30, &c), 0);
  EXPECT_EQ(map.Insert(-4, &a), 0);
  EXPECT_EQ(map.Insert(10, &b), 0);
  // The key exists already, so the size stays at three and Find gives the new pointer.
  EXPECT_EQ(map.Insert(10, &a), 0);  // replaces
  EXPECT_EQ(map.Size(), 3);
  EXPECT_EQ(Ids(map), (std::vector<int>{-4, 10, 30}));
  ASSERT_NE(map.Find(10), nullptr);
  EXPECT_EQ(map.Find(10)->GetItem(), &a);
  EXPECT_EQ(map.Find(11), nullptr);

  EXPECT_EQ(map.Next(nullptr), nullptr);
  EXPECT_EQ(map.Next(map.Find(30)), nullptr);
  // An item that was not made by the map has no successor in it, so Next gives null.
  MapItem stranger(99, nullptr);
  EXPECT_EQ(map.Next(&stranger), nullptr);

  EXPECT_EQ(map.Erase(11), -1);
  EXPECT_EQ(map.Erase(static_cast<MapItem*>(nullptr)), -1);
  EXPECT_EQ(map.Erase(map.Find(-4)), 0);
  EXPECT_EQ(map.Erase(30), 0);
  EXPECT_EQ(Ids(map), (std::vector<int>{10}));
  EXPECT_EQ(map.Erase(10), 0);
  EXPECT_EQ(map.First(), nullptr);
}

TEST(ListWrapperTest, PushPopEraseAndTraverse) {
  ListWrapper list;
  EXPECT_TRUE(list.Empty());
  int a = 1, b = 2, c = 3;
  list.PushBack(&b);
  list.PushFront(&a);
  list.PushBack(&c);
  list.PushBack(7u);
  EXPECT_EQ(list.GetSize(), 4u);
  std::vector<void*> items;
  for (ListItem* item = list.First(); item != nullptr; item = list.Next(item)) items.push_back(item->GetItem());
  // The entry pushed as the unsigned value 7 reads as a null pointer through GetItem.
  EXPECT_EQ(items, (std::vector<void*>{&a, &b, &c, nullptr}));
  EXPECT_EQ(list.Last()->GetUnsignedItem(), 7u);
  EXPECT_EQ(list.Next(nullptr), nullptr);

  EXPECT_EQ(list.Erase(nullptr), -1);
  EXPECT_EQ(list.Erase(list.Next(list.First())), 0);  // the middle: b
  EXPECT_EQ(list.Erase(list.Last()), 0);
  EXPECT_EQ(list.First()->GetItem(), &a);
  EXPECT_EQ(list.Last()->GetItem(), &c);
  EXPECT_EQ(list.Previous(list.Last()), list.First());
  EXPECT_EQ(list.PopFront(), 0);
  EXPECT_EQ(list.PopFront(), 0);
  EXPECT_EQ(list.PopFront(), -1);
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.GetSize(), 0u);
}

TEST(ContainersTest, DeletingANonEmptyContainerTracesTheLeak) {
  TraceCapture capture;
  ScopedTraceCapture scope(&capture);
  int x = 0;
  {
    // The inner scope runs the destructors before Lines is read and while the capture is still
    // installed.
    MapWrapper map;
    map.Insert(1, &x);
    ListWrapper list;
    list.PushBack(&x);
    ListWrapper empty_list;
    MapWrapper empty_map;
  }
  const auto lines = capture.Lines();
  // Two lines for four containers: the empty ones stay silent.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.level, kTraceMemory);
    EXPECT_NE(line.text.find("     UTILITY:         -1;"), std::string::npos) << line.text;
  }
  EXPECT_TRUE(capture.Contains("Potential memory leak in ListWrapper"));
  EXPECT_TRUE(capture.Contains("Potential memory leak in MapWrapper"));
}

}  // namespace
}  // namespace dederi
