// TypeEnumerator through IEnumMediaTypes, created by the pin's EnumMediaTypes.
#include <gtest/gtest.h>

#include <limits>

#include "standin_hooks.h"
#include "tests/framework/framework_fixture.h"

namespace framework_test {
namespace {

// Each test makes a one-pin filter and walks its types through the pin's own enumerator.
class TypeEnumeratorTest : public FrameworkTest {
 protected:
  // Gives pin 0 the list of types that its enumerator will propose.
  TestPin& PinWithTypes(std::vector<TypeDescription> types) {
    TestPin& pin = MakeFilter(1).Pin(0);
    pin.ownTypes = std::move(types);
    return pin;
  }
  // Uses EXPECT, so a failed EnumMediaTypes is reported and a null pointer is returned.
  IEnumMediaTypes* Enumerate() {
    IEnumMediaTypes* types = nullptr;
    EXPECT_EQ(PinOf(0)->EnumMediaTypes(&types), S_OK);
    return types;
  }
};

TEST_F(TypeEnumeratorTest, HandsOutRecordsThatTheCallerOwns) {
  TestPin& pin = PinWithTypes({TypeDescription{kMajorA, Sub(1), kFormatA, {9, 8, 7}}});
  // Each record handed out carries this pUnk.
  pin.proposedUnk = &attachment;
  const ULONG before = RefsOf(Base());
  IEnumMediaTypes* types = Enumerate();
  // The enumerator holds one reference on the filter while it lives.
  EXPECT_EQ(RefsOf(Base()), before + 1);

  AM_MEDIA_TYPE* record = nullptr;
  ULONG fetched = 0;
  ASSERT_EQ(types->Next(1, &record, &fetched), S_OK);
  EXPECT_EQ(fetched, 1u);
  EXPECT_TRUE(IsEqualGUID(record->subtype, Sub(1)));
  ASSERT_EQ(record->cbFormat, 3u);
  EXPECT_EQ(record->pbFormat[2], 7);
  EXPECT_EQ(record->pUnk, &attachment);
  // The record holds the attachment's only reference, and DeleteTypeRecord releases it.
  EXPECT_EQ(attachment.References(), 1u);
  DeleteTypeRecord(record);
  EXPECT_EQ(attachment.References(), 0u);

  // Position 1 has no type, so Next answers S_FALSE with nothing fetched.
  EXPECT_EQ(types->Next(1, &record, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  // The position moves on for a position without a type too.
  EXPECT_EQ(pin.proposedPositions, (std::vector<LONG>{0, 1}));

  // The last Release frees the enumerator and gives the filter back its reference.
  EXPECT_EQ(types->Release(), 0u);
  EXPECT_EQ(RefsOf(Base()), before);
}

TEST_F(TypeEnumeratorTest, CountsAndArguments) {
  PinWithTypes({TypeA(1), TypeA(2)});
  IEnumMediaTypes* types = Enumerate();
  AM_MEDIA_TYPE* records[2] = {};
  // Starts as 5, so the check below shows that a zero-count Next writes 0.
  ULONG fetched = 5;
  EXPECT_EQ(types->Next(0, records, &fetched), S_OK);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(types->Next(1, nullptr, &fetched), E_POINTER);
  // A null fetched pointer is refused only when more than one record is asked for. A count of 1
  // with null is accepted.
  EXPECT_EQ(types->Next(2, records, nullptr), E_INVALIDARG);
  EXPECT_EQ(types->Clone(nullptr), E_POINTER);

  EXPECT_EQ(types->Next(2, records, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  DeleteTypeRecord(records[0]);
  DeleteTypeRecord(records[1]);
  types->Release();
}

TEST_F(TypeEnumeratorTest, SkipGoesPastTheEndAndResetComesBack) {
  TestPin& pin = PinWithTypes({TypeA(1)});
  IEnumMediaTypes* types = Enumerate();
  // From 0, Skip(5) probes position 4, the last one skipped. It holds no type, so the answer is
  // S_FALSE.
  EXPECT_EQ(types->Skip(5), S_FALSE);
  AM_MEDIA_TYPE* record = nullptr;
  EXPECT_EQ(types->Next(1, &record, nullptr), S_FALSE);
  // Skip probed 4 and Next probed 5, the new position.
  EXPECT_EQ(pin.proposedPositions, (std::vector<LONG>{4, 5}));

  EXPECT_EQ(types->Reset(), S_OK);
  EXPECT_EQ(types->Skip(1), S_OK);  // position 0 holds a type
  EXPECT_EQ(types->Reset(), S_OK);
  ASSERT_EQ(types->Next(1, &record, nullptr), S_OK);
  DeleteTypeRecord(record);
  types->Release();
}

TEST_F(TypeEnumeratorTest, PositionStopsAtTheLargestLongInsteadOfWrapping) {
  TestPin& pin = PinWithTypes({TypeA(1)});
  IEnumMediaTypes* types = Enumerate();
  constexpr LONG kLast = std::numeric_limits<LONG>::max();
  // From 0 to the largest LONG: Skip probes kLast - 1, which holds no type.
  EXPECT_EQ(types->Skip(0x7FFFFFFF), S_FALSE);
  // This skip would overflow. The position stays at kLast, and Skip probes kLast - 1 again.
  EXPECT_EQ(types->Skip(0xFFFFFFFF), S_FALSE);
  AM_MEDIA_TYPE* record = nullptr;
  EXPECT_EQ(types->Next(1, &record, nullptr), S_FALSE);
  // Next then probes kLast itself.
  EXPECT_EQ(pin.proposedPositions, (std::vector<LONG>{kLast - 1, kLast - 1, kLast}));
  types->Release();
}

TEST_F(TypeEnumeratorTest, ChangedListIsOutOfSyncUntilReset) {
  TestPin& pin = PinWithTypes({TypeA(1), TypeA(2)});
  IEnumMediaTypes* types = Enumerate();
  IEnumMediaTypes* clone = nullptr;
  ASSERT_EQ(types->Skip(1), S_OK);
  ASSERT_EQ(types->Clone(&clone), S_OK);

  // Changes the pin's list version, which puts both the enumerator and its clone out of sync.
  pin.BumpTypeVersion();
  AM_MEDIA_TYPE* record = nullptr;
  ULONG fetched = 3;
  EXPECT_EQ(types->Next(1, &record, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(fetched, 3u);  // the version is checked before fetched is touched
  EXPECT_EQ(types->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  // A zero skip answers S_OK even while out of sync.
  EXPECT_EQ(types->Skip(0), S_OK);
  // Starts as non-null, to show that a refused Clone clears its output.
  IEnumMediaTypes* refused = types;
  EXPECT_EQ(types->Clone(&refused), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(refused, nullptr);
  // The clone was made before the change, so it is out of sync too.
  EXPECT_EQ(clone->Next(1, &record, nullptr), VFW_E_ENUM_OUT_OF_SYNC);

  // Reset takes a fresh snapshot.
  ASSERT_EQ(clone->Reset(), S_OK);
  ASSERT_EQ(clone->Skip(1), S_OK);
  ASSERT_EQ(clone->Next(1, &record, nullptr), S_OK);
  EXPECT_TRUE(IsEqualGUID(record->subtype, Sub(2)));
  DeleteTypeRecord(record);
  EXPECT_EQ(types->Reset(), S_OK);
  ASSERT_EQ(types->Next(1, &record, nullptr), S_OK);
  EXPECT_TRUE(IsEqualGUID(record->subtype, Sub(1)));
  DeleteTypeRecord(record);
  clone->Release();
  types->Release();
}

TEST_F(TypeEnumeratorTest, CloneStandsWhereTheSourceStood) {
  PinWithTypes({TypeA(1), TypeA(2)});
  IEnumMediaTypes* types = Enumerate();
  ASSERT_EQ(types->Skip(1), S_OK);
  IEnumMediaTypes* clone = nullptr;
  ASSERT_EQ(types->Clone(&clone), S_OK);
  AM_MEDIA_TYPE* record = nullptr;
  ASSERT_EQ(clone->Next(1, &record, nullptr), S_OK);
  EXPECT_TRUE(IsEqualGUID(record->subtype, Sub(2)));
  DeleteTypeRecord(record);
  // Releasing the source leaves the clone working, because the clone holds its own reference on
  // the pin.
  types->Release();
  // The clone holds its own reference on the pin.
  ASSERT_EQ(clone->Reset(), S_OK);
  EXPECT_EQ(clone->Release(), 0u);
}

TEST_F(TypeEnumeratorTest, OutOfMemoryEndsTheWalkOrRefusesTheObject) {
  PinWithTypes({TypeA(1), TypeA(2)});
  // Starts as an unrelated non-null pointer, to show that EnumMediaTypes clears it on failure.
  IEnumMediaTypes* types = reinterpret_cast<IEnumMediaTypes*>(&clock);
  StandinFailNthAllocation(1);
  EXPECT_EQ(PinOf(0)->EnumMediaTypes(&types), E_OUTOFMEMORY);
  EXPECT_EQ(types, nullptr);

  types = Enumerate();
  IEnumMediaTypes* clone = types;
  StandinFailNthAllocation(1);
  EXPECT_EQ(types->Clone(&clone), E_OUTOFMEMORY);
  EXPECT_EQ(clone, nullptr);

  AM_MEDIA_TYPE* records[2] = {};
  ULONG fetched = 0;
  StandinFailNthAllocation(2);  // the second record
  // The second record cannot be made, so Next stops after one and answers S_FALSE.
  EXPECT_EQ(types->Next(2, records, &fetched), S_FALSE);
  StandinFailNthAllocation(0);
  EXPECT_EQ(fetched, 1u);
  EXPECT_NE(records[0], nullptr);
  EXPECT_EQ(records[1], nullptr);
  DeleteTypeRecord(records[0]);
  types->Release();
}

// A type whose record cannot be made is not lost: the position stays on it,
// and a Next that fetched nothing because of it says so.
TEST_F(TypeEnumeratorTest, TypeThatCannotBeHandedOutComesNextTime) {
  PinWithTypes({TypeA(1), TypeDescription{kMajorA, Sub(2), kFormatA, {1, 2}}});
  IEnumMediaTypes* types = Enumerate();
  AM_MEDIA_TYPE* records[2] = {};
  ULONG fetched = 0;
  StandinFailNthAllocation(2);  // the second type's block, after the first record
  EXPECT_EQ(types->Next(2, records, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  DeleteTypeRecord(records[0]);
  for (LONG nth : {1, 2}) {  // the block that ProposeType makes, then the record
    SCOPED_TRACE(nth);
    StandinFailNthAllocation(nth);
    fetched = 9;
    // Nothing fetched because of the failure, so Next answers E_OUTOFMEMORY and writes 0 over the
    // 9.
    EXPECT_EQ(types->Next(1, records, &fetched), E_OUTOFMEMORY);
    EXPECT_EQ(fetched, 0u);
    StandinFailNthAllocation(0);
  }
  // The same type comes again, so the failures did not move the position past it.
  ASSERT_EQ(types->Next(1, records, &fetched), S_OK);
  EXPECT_TRUE(IsEqualGUID(records[0]->subtype, Sub(2)));
  EXPECT_EQ(records[0]->cbFormat, 2u);
  DeleteTypeRecord(records[0]);
  types->Release();
}

}  // namespace
}  // namespace framework_test
