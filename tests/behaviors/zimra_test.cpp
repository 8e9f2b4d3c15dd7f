// The ZELZimra script object on a skin of three layers: state colours, pictures, visibility,
// merging, reading descriptions, and the answers for wrong layers, calls and arguments.
#include "behaviors/zimra.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "behaviorpage.h"
#include "browser/skinobjects.h"

namespace {

// Arguments in the order script writes them.
struct Args {
  Args() = default;
  // Each VARIANT owns its string or its reference and the destructor clears them all, so a copied
  // Args would free the same string twice.
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  std::vector<VARIANT> values;
  Args& Int(LONG v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    values.push_back(x);
    return *this;
  }
  Args& Text(const char16_t* v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(v);
    values.push_back(x);
    return *this;
  }
  // The added reference is the one VariantClear gives back in the destructor, so the caller keeps
  // its own and still has to release the object.
  Args& Object(IDispatch* v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_DISPATCH;
    x.pdispVal = v;
    v->AddRef();
    values.push_back(x);
    return *this;
  }
  ~Args() {
    for (VARIANT& v : values) VariantClear(&v);
  }
};

// The call's HRESULT, and its result as a number (-1 when none).
std::pair<HRESULT, LONG> Call(CZELDispatchEx* object, DISPID id, WORD flags, const Args& args = Args()) {
  // DISPPARAMS holds arguments last first, so Int(0).Text(u"OVER").Text(u"#FF0000") goes out as
  // colour, state, layer. The copies only borrow their strings and objects; args stays the owner,
  // and nothing here may clear them.
  std::vector<VARIANT> reversed(args.values.rbegin(), args.values.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = object->Invoke(id, IID_NULL, 0, flags, &params, &result, nullptr, nullptr);
  // A result that is not VT_I4 reads as -1, so a test that expects 0 also fails when the call
  // wrote no result at all.
  const LONG value = result.vt == VT_I4 ? result.lVal : -1;
  VariantClear(&result);
  return {hr, value};
}

class Zimra : public ::testing::Test {
 protected:
  void SetUp() override {
    behaviortest::SetUpBehaviors();
    skin_ = LockedSkinCreate(&pointer_);
    skin_->layerCount = 3;
    // Zeroed styles let the tests read a 0 as "not written".
    for (SkinTextStyle& style : skin_->textStyles) style = SkinTextStyle{};
    object_ = ZELZimraCreate(pointer_);
  }
  void TearDown() override { object_->Release(); }
  ZELSkinPtr pointer_;
  ZELBASESKIN* skin_ = nullptr;
  CZELDispatchEx* object_ = nullptr;
};

TEST_F(Zimra, StateColoursGoToTheNamedStateOrToAllThree) {
  // Styles lie three to a layer, so textStyles[1] is layer 0 in its "over" state and textStyles[3]
  // is the first state of layer 1. A single colour goes to back and leaves fore alone; "#FF0000"
  // is stored with a full top byte, as 0xFFFF0000.
  EXPECT_EQ(std::make_pair(static_cast<HRESULT>(S_OK), static_cast<LONG>(0)),
            Call(object_, ZELZIMRA_SETSTATECOLOR, DISPATCH_METHOD, Args().Int(0).Text(u"OVER").Text(u"#FF0000")));
  EXPECT_EQ(0xFFFF0000u, skin_->textStyles[1].back);
  EXPECT_EQ(0u, skin_->textStyles[1].fore);
  EXPECT_EQ(0u, skin_->textStyles[0].back);
  EXPECT_EQ(0u, skin_->textStyles[2].back);

  // "pressed" selects no single state, so all three states of the layer are written. With two
  // colours the first becomes fore and the second back.
  EXPECT_EQ(0, Call(object_, ZELZIMRA_SETSTATECOLOR, DISPATCH_METHOD,
                    Args().Int(0).Text(u"pressed").Text(u"#00FF00").Text(u"#0000FF"))
                   .second);
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(0xFF00FF00u, skin_->textStyles[s].fore) << s;
    EXPECT_EQ(0xFF0000FFu, skin_->textStyles[s].back) << s;
  }
  EXPECT_EQ(0u, skin_->textStyles[3].back);  // layer 1 untouched

  struct Case {
    // A pointer, because Args cannot be copied into the table and several rows share one set of
    // arguments.
    DISPID id;
    WORD flags;
    Args* args;
    HRESULT expected;
  };
  // With three layers the last valid index is 2, so 3 is the first wrong one. The same kind of
  // mistake is answered differently: DISP_E_OVERFLOW from the colour call, DISP_E_TYPEMISMATCH
  // from the picture and visibility calls.
  Args layerCount, two, imageOfSeven, visibilityOfThree, hidden;
  layerCount.Int(3).Text(u"over").Text(u"#FF0000");
  two.Int(0).Text(u"over");
  imageOfSeven.Int(7).Text(u"");
  visibilityOfThree.Int(3).Int(1);
  hidden.Int(1).Int(0);
  const Case cases[] = {
      {ZELZIMRA_SETSTATECOLOR, DISPATCH_METHOD, &layerCount, DISP_E_OVERFLOW},
      {ZELZIMRA_SETSTATECOLOR, DISPATCH_METHOD, &two, DISP_E_BADPARAMCOUNT},
      {ZELZIMRA_SETIMAGE, DISPATCH_METHOD, &imageOfSeven, DISP_E_TYPEMISMATCH},
      {ZELZIMRA_SETLAYERVISIBILITY, DISPATCH_METHOD, &visibilityOfThree, DISP_E_TYPEMISMATCH},
      {ZELZIMRA_SETLAYERVISIBILITY, DISPATCH_PROPERTYGET, &hidden, DISP_E_TYPEMISMATCH},  // not as a method
      {ZELZIMRA_SETLAYERVISIBILITY, DISPATCH_METHOD, &hidden, S_OK},
      {ZELZIMRA_ID, DISPATCH_PROPERTYPUT, &hidden, DISP_E_TYPEMISMATCH},
      {99, DISPATCH_METHOD, &hidden, DISP_E_MEMBERNOTFOUND},
  };
  // Calls ZELZimraInvoke directly and compares only the HRESULT. The rows run in order on one
  // skin, so the single S_OK row is the one that hides layer 1 for the check after the loop.
  for (const Case& c : cases) {
    std::vector<VARIANT> reversed(c.args->values.rbegin(), c.args->values.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(c.expected, ZELZimraInvoke(object_, c.id, 0, c.flags, &params, &result, nullptr, nullptr)) << c.id;
    VariantClear(&result);
  }
  EXPECT_EQ(0, skin_->layers[1].visible);
  // The refused property put in the table must have left the id readable and unchanged.
  EXPECT_EQ(skin_->id, Call(object_, ZELZIMRA_ID, DISPATCH_PROPERTYGET).second);
}

TEST_F(Zimra, AnEmptyPictureClearsTheSkinsImage) {
  // Gives the skin a real picture first, since clearing an image that was never set would prove
  // nothing.
  skin_->image.bitmap->handle = CreateBitmap(2, 2, 1, 32, nullptr);
  skin_->image.bitmap->ownsHandle = TRUE;
  // Index -1 addresses the image of the skin itself instead of one of its layers.
  EXPECT_EQ(0, Call(object_, ZELZIMRA_SETIMAGE, DISPATCH_METHOD, Args().Int(-1).Text(u"")).second);
  // Either outcome counts as cleared: no bitmap record, or a record whose handle is null. IsSet is
  // tested first so that an unset pointer is not followed.
  EXPECT_TRUE(!skin_->image.bitmap.IsSet() || skin_->image.bitmap->handle == nullptr);
}

TEST_F(Zimra, MergeAndLoadHDCAnswerAsPagesExpect) {
  // A skin whose pictures are not loaded gives nothing, and still 0.
  ZELSkinPtr otherPointer;
  LockedSkinCreate(&otherPointer);
  CZELDispatchEx* other = ZELZimraCreate(otherPointer);
  EXPECT_EQ(0, Call(object_, ZELZIMRA_MERGE, DISPATCH_METHOD, Args().Object(other)).second);
  EXPECT_FALSE(skin_->image.bitmap.IsSet() && skin_->image.bitmap->handle);
  // An argument without a skin; an object without one.
  CZELDispatchEx* empty = ZELZimraCreate(ZELSkinPtr());
  // The two failures arrive by different routes: an argument without a skin fails the call with an
  // HRESULT, while an object without a skin reports 309 as the call's result.
  EXPECT_EQ(DISP_E_TYPEMISMATCH, Call(object_, ZELZIMRA_MERGE, DISPATCH_METHOD, Args().Object(empty)).first);
  EXPECT_EQ(309, Call(empty, ZELZIMRA_MERGE, DISPATCH_METHOD, Args().Object(other)).second);
  other->Release();

  // One argument: the file is read, the skin stays; a missing file gives 2, any call form counts.
  char path[] = "/tmp/zimra-XXXXXX";
  // mkstemp fills in the XXXXXX and creates the file. Only its name is needed, so the descriptor
  // is closed and the description that gets read is empty, which still answers 0.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string location = std::string("url(") + path + ")";
  const std::u16string wide(location.begin(), location.end());
  EXPECT_EQ(0, Call(object_, ZELZIMRA_LOADHDC, DISPATCH_METHOD, Args().Text(wide.c_str())).second);
  EXPECT_EQ(skin_->id, Call(object_, ZELZIMRA_ID, DISPATCH_PROPERTYGET).second);
  // The description itself as text; a file that is not there.
  EXPECT_EQ(
      0,
      Call(object_, ZELZIMRA_LOADHDC, DISPATCH_PROPERTYGET, Args().Text(u"@import zimra-missing.hdc nofail")).second);
  EXPECT_EQ(2, Call(object_, ZELZIMRA_LOADHDC, DISPATCH_METHOD, Args().Text(u"url(/tmp/zimra-none.def)")).second);
  // An empty text gives the same 2 as a missing file, whereas leaving the argument out fails the
  // call itself with DISP_E_BADPARAMCOUNT.
  EXPECT_EQ(2, Call(object_, ZELZIMRA_LOADHDC, DISPATCH_METHOD, Args().Text(u"")).second);
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, Call(object_, ZELZIMRA_LOADHDC, DISPATCH_METHOD).first);
  std::remove(path);
  empty->Release();
}

}  // namespace
