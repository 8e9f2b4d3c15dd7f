// Popup menu records: item style keywords, separator clean-up, item texts and addresses, the id a
// sub-menu travels as, and the record's checks after destruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/idtable.h"
#include "controls/menus/vmenu.h"

namespace {

// Members are initialised in the order they are declared, so ptr has to stay above record:
// VMenuCreate receives the address of ptr, which must be constructed by then. ptr is the owner,
// and record is the plain pointer that the calls take.
struct Menu {
  VMenuPtr ptr;
  VMENUWINDOW* record;
  explicit Menu(const char* name = "test") : record(VMenuCreate(&ptr, name, nullptr, nullptr, 0, 0)) {}
};

void Add(VMENUWINDOW* record, DWORD style, const char* text, LONG command = 0) {
  ASSERT_TRUE(VMenuInsertItem(style, nullptr, record, command, text, nullptr, LL_APPEND, -1, nullptr, nullptr));
}

// "S" plain separator, "T" titled separator, "I" item.
std::string Shape(const VMENUWINDOW* record) {
  // The titled bit is tested first because a separator can carry both bits, and testing
  // VMIS_SEPARATOR first would report it as "S".
  std::string shape;
  for (LONG i = 0; i < VMenuItemCount(record); ++i) {
    const DWORD style = VMenuGetItem(record, i)->style;
    shape += (style & VMIS_TITLESEPARATOR) ? 'T' : (style & VMIS_SEPARATOR) ? 'S' : 'I';
  }
  return shape;
}

TEST(MenuRecords, StyleKeywords) {
  Menu menu;
  // The values are sums of bits. "bold" alone gives 0x4, so "disabled" accounts for 0x3 of the
  // 0x7, and the title separator's 0x25 is 0x20 with bold 0x4 and unselectable 0x1. In "unchecked
  // checked" the first "checked" found is the tail of "unchecked"; the letter before it rules it
  // out, and the later free-standing word is not considered, so the result is 0.
  struct Case {
    const char* text;
    DWORD style;
    const char* rule;
  } cases[] = {
      {"disabled,bold", 0x7, "disabled brings unselectable"},
      {"DISABLED", 0, "keywords are case-sensitive"},
      {"ascending descending", 0x4000, "descending wins over ascending"},
      {"ascending", 0x2000, "ascending alone"},
      {"unchecked checked", 0, "only the first occurrence of a keyword counts"},
      {"checked", 0x8000, "checked alone"},
      {"title-separator", 0x25, "a title separator is unselectable and bold"},
      {"no-margins", 0x400000, "no-margins"},
      {"bold;sub-menu=x", 0x44, "semicolon before, equals sign after"},
      {"bold:1", 0x4, "colon after a keyword"},
      {"xbold", 0, "a letter before the keyword"},
      {"large-icon, no-icon-area no-mark-area", 0x290000, "several keywords"},
      {"color-item callback unselectable", 0x301, "color item, callback, unselectable"},
      {"", 0, "empty text"},
  };
  for (const auto& c : cases) EXPECT_EQ(VMenuParseItemStyle(menu.record, c.text), c.style) << c.rule;
  EXPECT_EQ(VMenuParseItemStyle(nullptr, "bold"), 0u) << "an invalid record parses nothing";
}

TEST(MenuRecords, SeparatorNormalisation) {
  // In the first row the shape goes from ISTSI to ITI: the plain separators on both sides of the
  // titled one are dropped. Plain separators go at either end of the menu, while titled ones stay
  // there.
  struct Case {
    std::vector<DWORD> styles;
    const char* after;
    const char* rule;
  } cases[] = {
      {{0, VMIS_SEPARATOR, VMIS_SEPARATOR | VMIS_TITLESEPARATOR, VMIS_SEPARATOR, 0},
       "ITI",
       "three in a row keep only the titled one"},
      {{0, VMIS_SEPARATOR}, "I", "a trailing separator goes"},
      {{VMIS_SEPARATOR, 0}, "I", "a leading separator goes"},
      {{0, VMIS_SEPARATOR, VMIS_SEPARATOR, 0}, "ISI", "two plain ones become one"},
      {{VMIS_TITLESEPARATOR, 0, VMIS_TITLESEPARATOR}, "TIT", "titled separators stay at either end"},
      {{VMIS_SEPARATOR, VMIS_SEPARATOR}, "", "only separators leave nothing"},
  };
  for (const auto& c : cases) {
    Menu menu;
    // Separators get the text "x" too, so the outcome depends on style alone and not on an empty
    // text.
    for (DWORD style : c.styles) Add(menu.record, style, "x");
    // Runs after the last insert, since a separator is leading, trailing or doubled only in
    // relation to its final neighbours.
    VMenuNormalizeSeparators(menu.record);
    EXPECT_EQ(Shape(menu.record), c.after) << c.rule;
  }
}

TEST(MenuRecords, ItemFields) {
  Menu menu;
  // This item is appended first but ends at index 2: the insert at position 0 moves it to 1, and
  // the separator inserted at position 1 moves it to 2.
  ASSERT_TRUE(VMenuInsertItem(VMIS_DISABLED, nullptr, menu.record, 7, nullptr, "run()", LL_APPEND, 3, "d", nullptr));
  ASSERT_TRUE(VMenuInsertItem(0, nullptr, menu.record, 8, "first", nullptr, 0, -1, nullptr, nullptr));
  ASSERT_TRUE(VMenuInsertItem(VMIS_SEPARATOR, nullptr, menu.record, 0, "", nullptr, 1, -1, nullptr, nullptr));
  ASSERT_EQ(VMenuItemCount(menu.record), 3);
  EXPECT_STREQ(VMenuGetItem(menu.record, 0)->text, "first") << "position 0 inserts in front";
  // The insert added the unselectable bit by itself; only VMIS_SEPARATOR was passed. The disabled
  // item below gains it in the same way.
  EXPECT_EQ(VMenuGetItem(menu.record, 1)->style, VMIS_SEPARATOR | VMIS_UNSELECTABLE);
  const VMENUITEM* item = VMenuGetItem(menu.record, 2);
  EXPECT_STREQ(item->text, "") << "an item without text stores an empty text";
  EXPECT_EQ(item->style, VMIS_DISABLED | VMIS_UNSELECTABLE);
  EXPECT_EQ(item->command, 7);
  EXPECT_EQ(item->iconIndex, 3);
  EXPECT_STREQ(item->script, "run()");
  EXPECT_STREQ(item->data, "d");
  // A new item has no drawn state yet, which is stored as -1.
  EXPECT_EQ(item->drawnState, -1);
  // One past the last index gives null, so callers can test the result instead of the count.
  EXPECT_EQ(VMenuGetItem(menu.record, 3), nullptr);

  EXPECT_TRUE(VMenuRemoveAllItems(menu.record));
  EXPECT_EQ(VMenuItemCount(menu.record), 0);
}

TEST(MenuRecords, ContactAddresses) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {
      {"Bob@Example.COM", "sip:Bob@example.com"},
      {"tel:Ann@Host.org", "sip:Ann@host.org"},
      {"sips:Eve@X.Y:5061", "sip:Eve@x.y:5061"},
      {"Bob@Host:5060", "sip:Bob@host:5060"},
      {"NoAtSign", "NoAtSign"},
  };
  Menu menu;
  for (const auto& c : cases)
    ASSERT_TRUE(VMenuInsertItem(0, nullptr, menu.record, 1, "c", nullptr, LL_APPEND, -1, nullptr, c.given));
  // Items were appended in table order, so item i belongs to cases[i].
  for (LONG i = 0; i < VMenuItemCount(menu.record); ++i)
    EXPECT_STREQ(VMenuGetItem(menu.record, i)->address, cases[i].stored);
}

TEST(MenuRecords, NamesAreCutToTheirFields) {
  // 400 characters exceed the limit of 260 on both the name and the class name, so each has to be
  // cut and still end in a terminator.
  const std::string longName(400, 'n');
  Menu menu(longName.c_str());
  EXPECT_EQ(std::string(menu.record->name), longName.substr(0, 260));
  EXPECT_STREQ(menu.record->className, "");
  // A separate owner is needed because the Menu helper passes no class name.
  VMenuPtr other;
  VMENUWINDOW* withClass = VMenuCreate(&other, "m", longName.c_str(), nullptr, 0, 0);
  EXPECT_EQ(strlen(withClass->className), 260u);
}

TEST(MenuRecords, SubMenuTravelsAsItsId) {
  Menu parent;
  DWORD subId = 0;
  {
    // The inner scope ends the creator's hold on the sub-menu, which leaves the parent's item as
    // the holder for the checks after it.
    Menu sub("sub");
    subId = sub.record->id;
    ASSERT_NE(subId, 0u);
    EXPECT_EQ(VMenuFromId(subId), sub.record);
    // The command passed is 0; because a sub-menu is given, the item stores that sub-menu's id as
    // its command instead.
    ASSERT_TRUE(VMenuInsertItem(VMIS_SUBMENU, nullptr, parent.record, 0, "More", nullptr, LL_APPEND, -1, nullptr,
                                nullptr, &sub.ptr));
  }
  // The item holds the sub-menu after its creator let go.
  const VMENUITEM* item = VMenuGetItem(parent.record, 0);
  EXPECT_EQ(static_cast<DWORD>(item->command), subId);
  EXPECT_EQ(VMenuFromId(subId), item->subMenu.get());
  EXPECT_EQ(VMenuFromId(subId + 1), nullptr) << "a forged number finds nothing";

  // Removing the item releases the last hold on the sub-menu, so its id stops resolving without an
  // explicit destroy.
  VMenuRemoveAllItems(parent.record);
  EXPECT_EQ(VMenuFromId(subId), nullptr) << "a stale id finds nothing once the record is gone";
}

TEST(MenuRecords, DestroyedRecordFailsItsChecks) {
  Menu menu;
  Add(menu.record, 0, "a");
  // The id is copied while the record is still valid, so the lookup after the destroy does not
  // need to read it from there.
  const DWORD id = menu.record->id;
  EXPECT_TRUE(IsVMenuWindow(menu.record));
  VMenuWindowDestroy(menu.record);
  EXPECT_FALSE(IsVMenuWindow(menu.record));
  EXPECT_EQ(VMenuFromId(id), nullptr);
  EXPECT_FALSE(VMenuInsertItem(0, nullptr, menu.record, 1, "b", nullptr, LL_APPEND, -1, nullptr, nullptr));
  EXPECT_FALSE(VMenuRemoveAllItems(menu.record));
  VMenuWindowDestroy(menu.record);  // a second destroy does nothing

  // Only an int exists at this address, so a check that read a whole record through the pointer
  // would run past the variable.
  int onStack = 0;
  EXPECT_FALSE(IsVMenuWindow(reinterpret_cast<VMENUWINDOW*>(&onStack)));
}

}  // namespace
