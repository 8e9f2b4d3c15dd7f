/*
 * Checks GUID text conversion, refusal of malformed text and GUID creation. One fixed sample with
 * known digits serves the conversion tests, so the expected strings can be written out in full,
 * while the creation test looks at version, variant and uniqueness.
 */
#include <gtest/gtest.h>
#include <platform/guid.h>

#include <set>
#include <string>

namespace {

constexpr GUID kSample = {0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

std::u16string GuidText(const GUID& g) {
  // Two braces, 32 digits and four dashes make 38 characters; the terminator makes 39, which is
  // also the count returned.
  OLECHAR buffer[39];
  EXPECT_EQ(StringFromGUID2(g, buffer, 39), 39);
  return buffer;
}

}  // namespace

TEST(Guid, TextRoundTripIsBracedUpperCase) {
  EXPECT_EQ(GuidText(kSample), u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  CLSID back;
  ASSERT_EQ(CLSIDFromString(GuidText(kSample).c_str(), &back), NOERROR);
  EXPECT_TRUE(IsEqualGUID(back, kSample));
  // Lower-case digits read the same.
  IID lower;
  ASSERT_EQ(IIDFromString(u"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}", &lower), S_OK);
  EXPECT_EQ(lower, kSample);
  OLECHAR small[38];
  // One character too few gives 0, not a shortened text.
  EXPECT_EQ(StringFromGUID2(kSample, small, 38), 0);
}

TEST(Guid, MalformedTextIsRefused) {
  const char16_t* bad[] = {
      u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",     // no braces
      u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",    // no closing brace
      u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}x",  // trailing text
      u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG}",   // not hex
      u"{0A1B2C3D4E5F-6071-8293-A4B5C6D7E8F9}",    // misplaced dash
      u"",
  };
  for (const char16_t* text : bad) {
    CLSID clsid;
    IID iid;
    EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG);
  }
}

TEST(Guid, UuidTextIsLowerCaseWithoutBraces) {
  RPC_CSTR text = nullptr;
  ASSERT_EQ(UuidToStringA(&kSample, &text), RPC_S_OK);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
  RpcStringFreeA(&text);
  EXPECT_EQ(text, nullptr);
}

TEST(Guid, CreatedGuidsAreRandomVersion4) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 50; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // The top four bits of Data3 are the version number.
    EXPECT_EQ(g.Data3 >> 12, 4);
    // The variant is the top two bits, binary 10, so a first byte from 0x80 to 0xBF passes.
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    seen.insert(GuidText(g));
  }
  EXPECT_EQ(seen.size(), 50u);
}
