// The platform layer's COM owner, against a recording object with two interfaces.
#include <gtest/gtest.h>

#include <objidl.h>

#include <type_traits>
#include <utility>

#include "deskview/platform/win32.hpp"

namespace {

using deskview::platform::ComPtr;

static_assert(!std::is_copy_constructible_v<ComPtr<IUnknown>> && !std::is_copy_assignable_v<ComPtr<IUnknown>>);
static_assert(std::is_nothrow_move_constructible_v<ComPtr<IUnknown>>);

// Answers IUnknown and IPersist, nothing else; counts its references.
class Recorder final : public IPersist {
 public:
  ULONG refs = 1;  // the creator's

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPersist)) {
      *out = static_cast<IPersist*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
    *id = CLSID_NULL;
    return S_OK;
  }
};

TEST(ComPtr, AdoptRefPutAndRelease) {
  Recorder object;
  {
    auto adopted = ComPtr<IPersist>::adopt(&object);  // the creator's reference
    EXPECT_EQ(object.refs, 1u);
    auto borrowed = ComPtr<IPersist>::ref(&object);
    EXPECT_EQ(object.refs, 2u);
    ComPtr<IPersist> moved = std::move(borrowed);
    EXPECT_FALSE(borrowed);
    EXPECT_EQ(object.refs, 2u);

    // An out-parameter: the old reference goes before the call writes a new one.
    IUnknown** out = reinterpret_cast<IUnknown**>(moved.put());
    EXPECT_EQ(object.refs, 1u);
    ASSERT_EQ(object.QueryInterface(IID_IPersist, reinterpret_cast<void**>(out)), S_OK);
    EXPECT_EQ(object.refs, 2u);

    IPersist* raw = moved.release();  // given up, not released
    EXPECT_EQ(object.refs, 2u);
    raw->Release();
    adopted.reset();
    EXPECT_EQ(object.refs, 0u);
  }
  EXPECT_EQ(object.refs, 0u);
}

TEST(ComPtr, OtherInterfacesThroughQueryInterface) {
  Recorder object;
  {
    auto persist = ComPtr<IPersist>::adopt(&object);
    ComPtr<IUnknown> unknown = persist.as<IUnknown>();
    ASSERT_TRUE(unknown);
    EXPECT_EQ(object.refs, 2u);

    // An interface the object lacks: nothing, and no reference taken.
    ComPtr<IStream> stream;
    EXPECT_EQ(persist.query_interface(stream), E_NOINTERFACE);
    EXPECT_FALSE(stream);
    EXPECT_FALSE(unknown.as<IStream>());
    EXPECT_EQ(object.refs, 2u);

    // With the identifier given explicitly, for interfaces without a declared one.
    ComPtr<IPersist> again;
    EXPECT_EQ(unknown.query_interface(again, IID_IPersist), S_OK);
    EXPECT_EQ(again.get(), persist.get());
    EXPECT_EQ(object.refs, 3u);
  }
  EXPECT_EQ(object.refs, 0u);
  EXPECT_FALSE(ComPtr<IPersist>().as<IUnknown>());  // nothing to ask
}

}  // namespace
