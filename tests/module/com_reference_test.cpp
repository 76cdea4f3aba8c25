// ComReference: every reference it is given goes back exactly once, and none
// goes back that it handed over.
#include "module/com_reference.h"

#include <gtest/gtest.h>

#include <utility>

#include "tests/support/counting_unknown.h"

namespace {

// Notes each time its count reaches zero, where a real object would be gone.
class Witness : public CountingUnknown {
 public:
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = CountingUnknown::Release();
    if (left == 0) {
      ++Ends;
    }
    return left;
  }

  int Ends = 0;
};

TEST(ComReferenceOwner, GivesBackEachReferenceOnce) {
  Witness first;
  Witness second;
  {
    first.AddRef();
    ComReference<IUnknown> held(&first);
    held.Share(&first);
    EXPECT_EQ(0, first.Ends) << "sharing what it holds never lets the object go";
    EXPECT_EQ(1u, first.References());

    second.AddRef();
    held.Reset(&second);
    EXPECT_EQ(0u, first.References());

    IUnknown** slot = held.Receive();
    EXPECT_EQ(0u, second.References()) << "receiving gives up the reference held";
    EXPECT_EQ(nullptr, *slot);
    first.AddRef();  // as a callee hands out a reference
    *slot = &first;
  }
  EXPECT_EQ(0u, first.References());
  EXPECT_EQ(2, first.Ends);
  EXPECT_EQ(1, second.Ends);
}

TEST(ComReferenceOwner, DetachHandsTheReferenceOver) {
  Witness object;
  object.AddRef();
  IUnknown* detached = nullptr;
  {
    ComReference<IUnknown> held(&object);
    detached = held.Detach();
    EXPECT_FALSE(held);
  }
  EXPECT_EQ(&object, detached);
  EXPECT_EQ(1u, object.References());
  object.Release();
}

TEST(ComReferenceOwner, MovingHandsTheReferenceOverOnce) {
  Witness first;
  Witness second;
  {
    first.AddRef();
    ComReference<IUnknown> source(&first);
    ComReference<IUnknown> moved(std::move(source));
    EXPECT_FALSE(source);
    EXPECT_EQ(1u, first.References());

    second.AddRef();
    ComReference<IUnknown> target(&second);
    target = std::move(moved);
    EXPECT_EQ(1, second.Ends) << "the target gives back what it held";
    EXPECT_EQ(1u, first.References());
    target = std::move(target);
    EXPECT_EQ(1u, first.References()) << "moving onto itself keeps the reference";
  }
  EXPECT_EQ(1, first.Ends);
}

}  // namespace
