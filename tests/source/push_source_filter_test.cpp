// PushSourceFilter: the pin array, identifiers and FindPin, and the
// destruction of the pins.
#include "source/push_source_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin_hooks.h"
#include "tests/source/push_source_fixture.h"

namespace push_source_test {
namespace {

// Copies the identifier QueryId allocates, frees it with CoTaskMemFree, and turns a null result
// into an empty string.
std::u16string IdOf(IPin* pin) {
  LPWSTR id = nullptr;
  EXPECT_EQ(pin->QueryId(&id), S_OK);
  std::u16string text = id != nullptr ? std::u16string(id) : u"";
  CoTaskMemFree(id);
  return text;
}

// Release returns the count that remains, so pairing it with an AddRef reads the current count and
// leaves it unchanged.
template <class Interface>
ULONG RefsOf(Interface* object) {
  object->AddRef();
  return object->Release();
}

TEST_F(PushSourceTest, PinsKeepTheOrderOfAdditionAndAnswerTheirOneBasedIdentifier) {
  MakeFilter(3);
  ASSERT_EQ(Filter().PinCount(), 3);
  EXPECT_EQ(Filter().PinAt(-1), nullptr);
  EXPECT_EQ(Filter().PinAt(3), nullptr);
  for (LONG index = 0; index < 3; ++index) {
    EXPECT_EQ(Filter().IndexOfPin(Pin(index).PinInterface()), index);
    // Identifiers are one-based positions, so index 2 yields u'1' + 2, the string "3".
    EXPECT_EQ(IdOf(Pin(index).PinInterface()), std::u16string(1, static_cast<char16_t>(u'1' + index)));
  }
  EXPECT_EQ(Filter().IndexOfPin(nullptr), -1);
  LPWSTR* none = nullptr;
  // A null out-pointer is refused with E_POINTER instead of being written through.
  EXPECT_EQ(Pin(0).PinInterface()->QueryId(none), E_POINTER);
}

struct FindCase {
  const char16_t* id;
  LONG pin;  // -1: none
};

TEST_F(PushSourceTest, FindPinMapsIdentifiersBackAndRefusesTheRest) {
  MakeFilter(3);
  // These cases expect leading blanks, a plus sign and trailing letters to be accepted around the
  // digit, as " 2xy" and "+2" both find index 1. Zero, out-of-range, negative and empty
  // identifiers all fail.
  const FindCase cases[] = {
      {u"1", 0},  {u"3", 2},   {u" 2xy", 1}, {u"+2", 1},           {u"0", -1},
      {u"4", -1}, {u"-1", -1}, {u"abc", -1}, {u"-2147483648", -1}, {u"", -1},
  };
  for (const FindCase& c : cases) {
    const ULONG before = RefsOf(Base());
    // A non-null start value proves that a failed FindPin writes nullptr back.
    IPin* found = Pin(0).PinInterface();  // overwritten either way
    const HRESULT hr = Base()->FindPin(c.id, &found);
    // Each char16_t is narrowed to char, which only serves the ASCII identifiers in the failure
    // messages.
    const std::string name(c.id, c.id + std::char_traits<char16_t>::length(c.id));
    if (c.pin < 0) {
      EXPECT_EQ(hr, VFW_E_NOT_FOUND) << '"' << name << '"';
      EXPECT_EQ(found, nullptr) << '"' << name << '"';
      EXPECT_EQ(RefsOf(Base()), before);
      continue;
    }
    ASSERT_EQ(hr, S_OK) << '"' << name << '"';
    EXPECT_EQ(found, Pin(c.pin).PinInterface()) << '"' << name << '"';
    // The reference FindPin adds is counted on the filter, so it must be released to keep
    // TearDown's count at zero.
    EXPECT_EQ(RefsOf(Base()), before + 1) << "the reference lands on the filter";
    found->Release();
  }

  IPin* found = nullptr;
  EXPECT_EQ(Base()->FindPin(nullptr, &found), E_POINTER);
  EXPECT_EQ(Base()->FindPin(OLESTR("1"), nullptr), E_POINTER);
}

TEST_F(PushSourceTest, FilterWithoutPinsFindsNone) {
  MakeFilter(0);
  EXPECT_EQ(Filter().PinCount(), 0);
  EXPECT_EQ(Filter().PinAt(0), nullptr);
  IPin* found = nullptr;
  EXPECT_EQ(Base()->FindPin(OLESTR("1"), &found), VFW_E_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
}

TEST_F(PushSourceTest, RemovingAPinKeepsTheOthersInOrder) {
  MakeFilter(3);
  ScriptedPushPin* first = &Pin(0);
  ScriptedPushPin* middle = &Pin(1);
  ScriptedPushPin* last = &Pin(2);
  EXPECT_EQ(Filter().RemovePin(middle), S_OK);
  // Removing a pin that is no longer in the array is answered with S_FALSE, not an error.
  EXPECT_EQ(Filter().RemovePin(middle), S_FALSE);
  ASSERT_EQ(Filter().PinCount(), 2);
  EXPECT_EQ(Filter().PinAt(0), first);
  EXPECT_EQ(Filter().PinAt(1), last);
  // The last pin's identifier follows its new position, so it changes from "3" to "2".
  EXPECT_EQ(IdOf(last->PinInterface()), u"2");
  LPWSTR id = nullptr;
  EXPECT_EQ(middle->PinInterface()->QueryId(&id), VFW_E_NOT_FOUND) << "a pin out of the array has no identifier";
  delete middle;  // no longer the filter's to destroy

  EXPECT_EQ(Filter().RemovePin(first), S_OK);
  EXPECT_EQ(Filter().RemovePin(last), S_OK);
  EXPECT_EQ(Filter().PinCount(), 0);
  delete first;
  delete last;
}

TEST_F(PushSourceTest, DestroyingTheFilterDestroysItsPinsLastFirst) {
  std::vector<int> destroyed;
  // This filter is built directly, not through MakeFilter, so TearDown never touches it. Its one
  // Release destroys it and its pins.
  TestPushFilter* filter = new (std::nothrow) TestPushFilter(3, &destroyed);
  filter->FilterInterface()->AddRef();
  EXPECT_EQ(filter->FilterInterface()->Release(), 0u);
  EXPECT_EQ(destroyed, (std::vector<int>{2, 1, 0}));
}

TEST_F(PushSourceTest, APinTheArrayCannotTakeIsLeftOutAndReportsIt) {
  MakeFilter(1);
  // Without a name, the array's block comes right after the pin itself.
  StandinFailNthAllocation(2);
  HRESULT added = S_OK;
  auto* pin = new (std::nothrow) ScriptedPushPin(&added, &Filter(), nullptr, 9, nullptr);
  // Zero disarms the hook, so later allocations succeed again.
  StandinFailNthAllocation(0);
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(added, E_OUTOFMEMORY);
  EXPECT_EQ(Filter().PinCount(), 1);
  EXPECT_EQ(Filter().IndexOfPin(pin->PinInterface()), -1);
  // The pin never joined the array, so the test owns it and must delete it.
  delete pin;
}

}  // namespace
}  // namespace push_source_test
