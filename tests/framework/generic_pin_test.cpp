// GenericPin through its IPin and IQualityControl: the connection protocol on
// both sides, disconnection, and the pin queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "standin_hooks.h"
#include "tests/framework/framework_fixture.h"
#include "tests/support/test_thread.h"
#include "tests/support/counting_unknown.h"
#include "tests/support/wait_until.h"

namespace framework_test {
namespace {

using GenericPinTest = FrameworkTest;

// Turns the BOOL from IsEqualGUID into a bool, so gtest's EXPECT_TRUE and comparisons see a plain
// true or false.
bool SameGuid(const GUID& a, const GUID& b) { return IsEqualGUID(a, b) != FALSE; }

// Answers the listed result for each listed subtype and S_OK for any other.
std::function<HRESULT(const AM_MEDIA_TYPE&)> Refusing(std::vector<std::pair<GUID, HRESULT>> answers) {
  // Captures the list by value, so the returned function stays usable after the caller's vector is
  // gone.
  return [answers](const AM_MEDIA_TYPE& type) {
    for (const auto& [sub, result] : answers) {
      // The first matching entry wins. A later entry for the same subtype is never reached.
      if (SameGuid(type.subtype, sub)) {
        return result;
      }
    }
    return S_OK;
  };
}

TEST_F(GenericPinTest, NewPinIsUnconnected) {
  MakeFilter(1);
  IPin* pin = PinOf(0);
  // Starts as a non-null pin, so the check below shows that a failed ConnectedTo clears its
  // output.
  IPin* connected = &peers[0];
  EXPECT_EQ(pin->ConnectedTo(&connected), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(connected, nullptr);

  AM_MEDIA_TYPE record;
  // Fills the record with non-default values, so the checks below show that ConnectionMediaType
  // overwrites it even when it fails: GUID_NULL major type, a sample size of 1 and fixed-size
  // samples.
  record.majortype = kMajorA;
  record.lSampleSize = 99;
  EXPECT_EQ(pin->ConnectionMediaType(&record), VFW_E_NOT_CONNECTED);
  EXPECT_TRUE(SameGuid(record.majortype, GUID_NULL));
  EXPECT_EQ(record.lSampleSize, 1u);
  EXPECT_EQ(record.bFixedSizeSamples, TRUE);

  // With no connection there is nothing to break, so Disconnect answers S_FALSE rather than an
  // error.
  EXPECT_EQ(pin->Disconnect(), S_FALSE);
}

TEST_F(GenericPinTest, FixedAnswersAndNullArguments) {
  MakeFilter(1);
  IPin* pin = PinOf(0);
  // The three streaming calls answer E_UNEXPECTED on this pin, while NewSegment is accepted.
  EXPECT_EQ(pin->EndOfStream(), E_UNEXPECTED);
  EXPECT_EQ(pin->BeginFlush(), E_UNEXPECTED);
  EXPECT_EQ(pin->EndFlush(), E_UNEXPECTED);
  EXPECT_EQ(pin->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(pin->NewSegment(0, 10, 2.0), S_OK);
  // Starts as PINDIR_INPUT, so the check below shows that the pin wrote its direction.
  PIN_DIRECTION direction = PINDIR_INPUT;
  EXPECT_EQ(pin->QueryDirection(&direction), S_OK);
  EXPECT_EQ(direction, PINDIR_OUTPUT);

  OwnedMediaType type;
  // A null peer is refused. A null type is not refused, because Connect then searches for a type,
  // as the cases below show.
  EXPECT_EQ(pin->Connect(nullptr, &type), E_POINTER);
  EXPECT_EQ(pin->ReceiveConnection(nullptr, &type), E_POINTER);
  // Unlike Connect, ReceiveConnection needs a type record as well as a peer.
  EXPECT_EQ(pin->ReceiveConnection(&peers[0], nullptr), E_POINTER);
  EXPECT_EQ(pin->ConnectedTo(nullptr), E_POINTER);
  EXPECT_EQ(pin->ConnectionMediaType(nullptr), E_POINTER);
  EXPECT_EQ(pin->QueryPinInfo(nullptr), E_POINTER);
  EXPECT_EQ(pin->QueryDirection(nullptr), E_POINTER);
  EXPECT_EQ(pin->QueryId(nullptr), E_POINTER);
  EXPECT_EQ(pin->QueryAccept(nullptr), E_POINTER);
  EXPECT_EQ(pin->EnumMediaTypes(nullptr), E_POINTER);
}

TEST_F(GenericPinTest, EveryReferenceOnThePinCountsOnTheFilter) {
  MakeFilter(1);
  // Taken as the baseline, because references taken on the pin are expected to show up in the
  // filter's count.
  const ULONG before = RefsOf(Base());
  IQualityControl* quality = nullptr;
  ASSERT_EQ(PinOf(0)->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&quality)), S_OK);
  // One interface taken from the pin raises the filter's count by exactly one.
  EXPECT_EQ(RefsOf(Base()), before + 1);
  // Notify is not implemented, while SetSink accepts even a null sink.
  EXPECT_EQ(quality->Notify(Base(), Quality{}), E_NOTIMPL);
  EXPECT_EQ(quality->SetSink(nullptr), S_OK);

  IUnknown* identity = nullptr;
  ASSERT_EQ(quality->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // The pin's IUnknown is a different object from the filter's, although the two share one
  // reference count.
  EXPECT_NE(static_cast<void*>(identity), static_cast<void*>(Base()));
  EXPECT_EQ(RefsOf(Base()), before + 2);
  identity->Release();
  quality->Release();
  // Releasing both interfaces brings the filter's count back to where it started.
  EXPECT_EQ(RefsOf(Base()), before);
}

TEST_F(GenericPinTest, PinInfoAndIdCarryTheName) {
  // 200 characters is longer than the 128 wide characters that PIN_INFO::achName holds.
  const std::u16string longName(200, u'p');
  MakeFilter(1, longName.c_str());
  PIN_INFO info;
  ASSERT_EQ(PinOf(0)->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, Base());
  // The name is cut to 127 characters, leaving room for the terminator in the 128-character field.
  EXPECT_EQ(std::u16string(info.achName), std::u16string(127, u'p'));
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  // QueryPinInfo adds a reference on the filter that the caller must release.
  info.pFilter->Release();

  LPWSTR id = nullptr;
  ASSERT_EQ(PinOf(0)->QueryId(&id), S_OK);
  // QueryId returns the whole name, uncut, in task memory that the caller frees.
  EXPECT_EQ(std::u16string(id), longName);
  CoTaskMemFree(id);

  // Makes the first allocation fail. The output is set to a non-null value first, so the check
  // shows that QueryId clears it on failure.
  StandinFailNthAllocation(1);
  id = reinterpret_cast<LPWSTR>(&info);
  EXPECT_EQ(PinOf(0)->QueryId(&id), E_OUTOFMEMORY);
  EXPECT_EQ(id, nullptr);
}

TEST_F(GenericPinTest, QueryAcceptTurnsFailuresIntoNo) {
  TestFilter& filter = MakeFilter(1);
  const OwnedMediaType type;
  // QueryAccept passes S_OK and S_FALSE through unchanged and turns every failure from the pin's
  // type check into S_FALSE.
  for (const auto& [checked, answered] : std::vector<std::pair<HRESULT, HRESULT>>{
           {S_OK, S_OK}, {S_FALSE, S_FALSE}, {E_FAIL, S_FALSE}, {E_OUTOFMEMORY, S_FALSE}}) {
    filter.Pin(0).checkType = [checked](const AM_MEDIA_TYPE&) { return checked; };
    EXPECT_EQ(PinOf(0)->QueryAccept(&type), answered) << std::hex << checked;
  }
}

// --- Connect: a complete type is tried alone ---

TEST_F(GenericPinTest, CompleteTypeIsTriedAlone) {
  // Both the peer and the pin have type lists, yet a type with major, sub and format all given is
  // tried on its own.
  TestFilter& filter = MakeFilter(1);
  peers[0].types = {TypeA(1), TypeA(2)};
  filter.Pin(0).ownTypes = {TypeA(3)};
  OwnedMediaType type;
  FillRecord(type, TypeA(7));
  ASSERT_EQ(PinOf(0)->Connect(&peers[0], &type), S_OK);
  // The peer's list is never asked for, and only Sub(7) reaches the peer's ReceiveConnection.
  EXPECT_EQ(peers[0].enumCalls, 0);
  ASSERT_EQ(peers[0].offeredSubtypes.size(), 1u);
  EXPECT_TRUE(SameGuid(peers[0].offeredSubtypes[0], Sub(7)));
  EXPECT_EQ(peers[0].connector, PinOf(0));
  // The check hook runs before the complete hook, and neither is followed by a break.
  EXPECT_EQ(filter.log, (HookLog{"CheckPeer0", "CompletePeer0"}));

  IPin* connected = nullptr;
  ASSERT_EQ(PinOf(0)->ConnectedTo(&connected), S_OK);
  EXPECT_EQ(connected, &peers[0]);
  // Two references on the peer: one held by the connection and one handed out by ConnectedTo,
  // which is released on the next line.
  EXPECT_EQ(peers[0].References(), 2u);
  connected->Release();
}

TEST_F(GenericPinTest, RefusedCompleteTypeSaysWhy) {
  TestFilter& filter = MakeFilter(1);
  OwnedMediaType type;
  FillRecord(type, TypeA(1));
  // S_FALSE and most failures from the type check become VFW_E_TYPE_NOT_ACCEPTED, while
  // E_OUTOFMEMORY is passed through as it is.
  for (const auto& [checked, result] : std::vector<std::pair<HRESULT, HRESULT>>{{S_FALSE, VFW_E_TYPE_NOT_ACCEPTED},
                                                                                {E_FAIL, VFW_E_TYPE_NOT_ACCEPTED},
                                                                                {E_INVALIDARG, VFW_E_TYPE_NOT_ACCEPTED},
                                                                                {E_OUTOFMEMORY, E_OUTOFMEMORY}}) {
    filter.Pin(0).checkType = [checked](const AM_MEDIA_TYPE&) { return checked; };
    // The log is cleared for each case, so its last entry shows how that attempt was undone.
    filter.log.clear();
    EXPECT_EQ(PinOf(0)->Connect(&peers[0], &type), result);
    // Each refused attempt ends with the break hook.
    EXPECT_EQ(filter.log.back(), "BreakPeer0");
    EXPECT_FALSE(filter.Pin(0).IsConnected());
  }
  // The pin's own check refused the type each time, so the peer was never offered it.
  EXPECT_TRUE(peers[0].offeredSubtypes.empty());
}

// --- Connect: the type search ---

struct SearchCase {
  // Used both as the gtest parameter name and as the printed form of the case.
  const char* name;
  std::vector<TypeDescription> peerTypes;
  std::vector<TypeDescription> ownTypes;
  TypeDescription pattern;                            // all GUID_NULL: no type given
  std::vector<std::pair<GUID, HRESULT>> checkTypes;   // our CheckType's refusals
  std::vector<std::pair<GUID, HRESULT>> peerRefuses;  // the peer's ReceiveConnection refusals
  HRESULT result;
  std::vector<GUID> offered;  // to ReceiveConnection, in order
  GUID connectedWith;         // GUID_NULL when the connection fails
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class TypeSearchTest : public FrameworkTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(TypeSearchTest, FindsTheFirstTypeBothSidesAcceptOrTheTellingFailure) {
  const SearchCase& c = GetParam();
  TestFilter& filter = MakeFilter(1);
  peers[0].types = c.peerTypes;
  peers[0].accept = Refusing(c.peerRefuses);
  filter.Pin(0).ownTypes = c.ownTypes;
  filter.Pin(0).checkType = Refusing(c.checkTypes);
  OwnedMediaType pattern;
  FillRecord(pattern, c.pattern);
  // A pattern with both major and sub GUID_NULL stands for "no type given", so Connect is handed a
  // null pointer and not an empty record.
  const bool noType = SameGuid(c.pattern.major, GUID_NULL) && SameGuid(c.pattern.sub, GUID_NULL);

  EXPECT_EQ(PinOf(0)->Connect(&peers[0], noType ? nullptr : &pattern), c.result);
  // The sizes are compared first. The loop is bounded by both lists, so a size mismatch cannot
  // read past either one.
  EXPECT_EQ(peers[0].offeredSubtypes.size(), c.offered.size());
  for (std::size_t i = 0; i < c.offered.size() && i < peers[0].offeredSubtypes.size(); ++i) {
    EXPECT_TRUE(SameGuid(peers[0].offeredSubtypes[i], c.offered[i])) << "offer " << i;
  }
  AM_MEDIA_TYPE current;
  const HRESULT hr = PinOf(0)->ConnectionMediaType(&current);
  if (SameGuid(c.connectedWith, GUID_NULL)) {
    EXPECT_EQ(hr, VFW_E_NOT_CONNECTED);
    // A failed search leaves no reference held on the peer.
    EXPECT_EQ(peers[0].References(), 0u);
  } else {
    ASSERT_EQ(hr, S_OK);
    EXPECT_TRUE(SameGuid(current.subtype, c.connectedWith));
    // The copied record owns its format block, so it is released here.
    ReleaseTypeRecord(current);
  }
}

// All fields are zero, which marks the no-type case.
const TypeDescription kNoType{};
// Only the major type is given, so this pattern filters the lists by major type and still needs a
// search.
const TypeDescription kMajorAPattern{kMajorA, GUID_NULL, GUID_NULL, {}};
// Has major type B, so kMajorAPattern filters it out without it ever being offered.
const TypeDescription kTypeB{kMajorB, Sub(9), kFormatA, {}};

// The search tries the peer's list and then the pin's own list. Each pass ends at its first
// telling failure, or at VFW_E_NO_ACCEPTABLE_TYPES, and the last pass's answer is what Connect
// returns. In NothingAcceptable, for example, the peer refuses Sub(1) with "not accepted" and
// Sub(2) with E_FAIL. Neither failure is telling, so the result is VFW_E_NO_ACCEPTABLE_TYPES. In
// LaterPassTellingWins, the peer's E_ABORT from the own-list pass replaces the E_OUTOFMEMORY from
// the first pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypeSearchTest,
    ::testing::Values(
        // The pattern's major type filters the peer's list, in its order.
        SearchCase{"PatternOverPeerList",
                   {kTypeB, TypeA(1), TypeA(2)},
                   {TypeA(5)},
                   kMajorAPattern,
                   {},
                   {{Sub(1), VFW_E_TYPE_NOT_ACCEPTED}},
                   S_OK,
                   {Sub(1), Sub(2)},
                   Sub(2)},
        // Then our own list.
        SearchCase{"PatternFallsBackToOwnList", {kTypeB}, {TypeA(5)}, kMajorAPattern, {}, {}, S_OK, {Sub(5)}, Sub(5)},
        SearchCase{"NoTypeAndAnEmptyPeerList", {}, {TypeA(3)}, kNoType, {}, {}, S_OK, {Sub(3)}, Sub(3)},
        SearchCase{"NothingAcceptable",
                   {TypeA(1)},
                   {TypeA(2)},
                   kNoType,
                   {},
                   {{Sub(1), VFW_E_TYPE_NOT_ACCEPTED}, {Sub(2), E_FAIL}},
                   VFW_E_NO_ACCEPTABLE_TYPES,
                   {Sub(1), Sub(2)},
                   GUID_NULL},
        // A telling failure in the peer's list is replaced by the own
        // list's "nothing there".
        SearchCase{"LaterPassNoTypesReplacesTelling",
                   {TypeA(1)},
                   {},
                   kNoType,
                   {{Sub(1), E_OUTOFMEMORY}},
                   {},
                   VFW_E_NO_ACCEPTABLE_TYPES,
                   {},
                   GUID_NULL},
        // A later pass with nothing but refusals ends in "nothing there",
        // which is telling and replaces the earlier pass's failure.
        SearchCase{"UntellingLaterPassStillReplacesTelling",
                   {TypeA(1)},
                   {TypeA(2)},
                   kNoType,
                   {{Sub(1), E_OUTOFMEMORY}, {Sub(2), S_FALSE}},
                   {},
                   VFW_E_NO_ACCEPTABLE_TYPES,
                   {},
                   GUID_NULL},
        SearchCase{"FirstTellingWithinAList",
                   {},
                   {TypeA(1), TypeA(2), TypeA(3)},
                   kNoType,
                   {{Sub(1), E_FAIL}, {Sub(2), E_OUTOFMEMORY}, {Sub(3), E_ABORT}},
                   {},
                   E_OUTOFMEMORY,
                   {},
                   GUID_NULL},
        SearchCase{"LaterPassTellingWins",
                   {TypeA(1)},
                   {TypeA(2)},
                   kNoType,
                   {},
                   {{Sub(1), E_OUTOFMEMORY}, {Sub(2), E_ABORT}},
                   E_ABORT,
                   {Sub(1), Sub(2)},
                   GUID_NULL}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// A peer list that answers S_OK without a record has ended: asking again
// would loop for ever with the filter's lock held.
TEST_F(GenericPinTest, PeerListThatAnswersOkWithoutARecordHasEnded) {
  // The peer refuses its only listed type, so the connection can only come from the pin's own
  // list.
  TestFilter& filter = MakeFilter(1);
  peers[0].types = {TypeA(1)};
  peers[0].accept = Refusing({{Sub(1), VFW_E_TYPE_NOT_ACCEPTED}});
  filter.Pin(0).ownTypes = {TypeA(2)};
  // Two ways a peer's list can end with S_OK: returning no record at all, or returning a null
  // record.
  for (ListEnd end : {ListEnd::OkWithNothing, ListEnd::OkWithNullRecord}) {
    SCOPED_TRACE(static_cast<int>(end));
    peers[0].typesEnd = end;
    // Reset for each round, so the Next count below belongs to that round.
    peers[0].nextCalls = 0;
    EXPECT_EQ(PinOf(0)->Connect(&peers[0], nullptr), S_OK);
    // The first Next returns TypeA(1), which the peer refuses. The second returns S_OK with no
    // record and ends the peer's pass.
    EXPECT_EQ(peers[0].nextCalls, 2) << "the listed type, then the end";
    EXPECT_TRUE(SameGuid(filter.Pin(0).ConnectionSubtype(), Sub(2)));
    // Breaks the connection so the next round starts from an unconnected pin.
    EXPECT_EQ(PinOf(0)->Disconnect(), S_OK);
  }
}

// Out of memory while our own types are listed is the search's answer,
// whether the list or a record on it cannot be made, and loses nothing for
// the next attempt.
TEST_F(GenericPinTest, OutOfMemoryInTheOwnTypeListIsTheAnswer) {
  TestFilter& filter = MakeFilter(1);
  filter.Pin(0).ownTypes = {TypeA(1)};
  // The first allocation makes the enumerator over the own types, and the second makes the record
  // for TypeA(1).
  for (LONG nth : {1, 2}) {  // the enumerator, then its record
    SCOPED_TRACE(nth);
    StandinFailNthAllocation(nth);
    EXPECT_EQ(PinOf(0)->Connect(&peers[0], nullptr), E_OUTOFMEMORY);
    // Turns off failure injection before the pin is inspected.
    StandinFailNthAllocation(0);
    EXPECT_FALSE(filter.Pin(0).IsConnected());
  }
  // After both failures, a plain attempt still finds Sub(1), so the failed attempts left nothing
  // behind.
  EXPECT_EQ(PinOf(0)->Connect(&peers[0], nullptr), S_OK);
  EXPECT_TRUE(SameGuid(filter.Pin(0).ConnectionSubtype(), Sub(1)));
}

TEST_F(GenericPinTest, SameDirectionIsTellingOnlyWhenThereIsATypeToTry) {
  TestFilter& filter = MakeFilter(1);
  // Both pins are outputs now.
  peers[0].direction = PINDIR_OUTPUT;
  filter.Pin(0).ownTypes = {TypeA(1)};
  // With a type to try, the direction mismatch is reported as such.
  EXPECT_EQ(PinOf(0)->Connect(&peers[0], nullptr), VFW_E_INVALID_DIRECTION);
  filter.Pin(0).ownTypes = {};
  // With no type to try, "no acceptable types" is reported instead of the direction mismatch.
  EXPECT_EQ(PinOf(0)->Connect(&peers[0], nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  // The direction check refuses the attempt before the peer's ReceiveConnection is called.
  EXPECT_TRUE(peers[0].offeredSubtypes.empty());
}

TEST_F(GenericPinTest, PeerThatCannotTellItsDirectionPasses) {
  MakeFilter(1);
  peers[0].direction = PINDIR_OUTPUT;  // never written: the call fails first
  // A failing QueryDirection on the peer is not taken as a mismatch.
  peers[0].queryDirectionResult = E_NOTIMPL;
  ConnectPin(0);
}

TEST_F(GenericPinTest, FailedCompletionDisconnectsThePeerThatAccepted) {
  TestFilter& filter = MakeFilter(1);
  // The peer accepts the type, and then the pin's completion step fails.
  filter.Pin(0).completePeerResult = VFW_E_NO_ALLOCATOR;
  OwnedMediaType type;
  FillRecord(type, TypeA(1));
  EXPECT_EQ(PinOf(0)->Connect(&peers[0], &type), VFW_E_NO_ALLOCATOR);
  // Because the peer had already accepted, Connect calls the peer's Disconnect once and passes on
  // the completion's error.
  EXPECT_EQ(peers[0].disconnectCalls, 1);
  EXPECT_EQ(peers[0].connector, nullptr);
  EXPECT_FALSE(filter.Pin(0).IsConnected());
  EXPECT_EQ(peers[0].References(), 0u);
  // In this path the break hook runs twice after the failed completion.
  EXPECT_EQ(filter.log, (HookLog{"CheckPeer0", "CompletePeer0", "BreakPeer0", "BreakPeer0"}));
}

TEST_F(GenericPinTest, TypeThatCannotBeAdoptedUndoesTheAttempt) {
  TestFilter& filter = MakeFilter(1);
  OwnedMediaType type;
  FillRecord(type, TypeDescription{kMajorA, Sub(1), kFormatA, {1, 2, 3}});
  // The format block copy fails, so the attempt stops before the peer is called.
  StandinFailNthAllocation(1);  // the copy of the format block
  EXPECT_EQ(PinOf(0)->Connect(&peers[0], &type), E_OUTOFMEMORY);
  StandinFailNthAllocation(0);
  EXPECT_TRUE(peers[0].offeredSubtypes.empty());
  EXPECT_FALSE(filter.Pin(0).IsConnected());
  EXPECT_EQ(peers[0].References(), 0u);
}

// A CompletePeer that reports success with S_FALSE has connected the pin; the
// search must end there rather than connect it again.
TEST_F(GenericPinTest, SearchEndsAtAnySuccessfulAttempt) {
  TestFilter& filter = MakeFilter(1);
  peers[0].types = {TypeA(1), TypeA(2)};
  // S_FALSE is a success code, so the first attempt counts as a connection, and Connect answers
  // S_OK.
  filter.Pin(0).completePeerResult = S_FALSE;
  EXPECT_EQ(PinOf(0)->Connect(&peers[0], nullptr), S_OK);
  EXPECT_EQ(peers[0].offeredSubtypes.size(), 1u);
  // Only the connection's reference on the peer remains, so the pin was not connected a second
  // time.
  EXPECT_EQ(peers[0].References(), 1u);
  EXPECT_TRUE(SameGuid(filter.Pin(0).ConnectionSubtype(), Sub(1)));
}

TEST_F(GenericPinTest, ConnectionChangesNeedAStoppedFilterAndAFreePin) {
  // Two pins, so a connected pin and a free pin can be checked under the same running state.
  TestFilter& filter = MakeFilter(2);
  ConnectPin(0);
  OwnedMediaType type;
  FillRecord(type, TypeA(1));
  ASSERT_EQ(Base()->Run(0), S_OK);
  // The connection test comes before the state test.
  EXPECT_EQ(PinOf(0)->Connect(&peers[1], &type), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(PinOf(0)->ReceiveConnection(&peers[1], &type), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(PinOf(0)->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_EQ(PinOf(1)->Connect(&peers[1], &type), VFW_E_NOT_STOPPED);
  EXPECT_EQ(PinOf(1)->ReceiveConnection(&peers[1], &type), VFW_E_NOT_STOPPED);
  EXPECT_EQ(PinOf(1)->Disconnect(), VFW_E_NOT_STOPPED);
  // Paused is not stopped either, so Disconnect is still refused.
  ASSERT_EQ(Base()->Pause(), S_OK);
  EXPECT_EQ(PinOf(1)->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_TRUE(filter.Pin(0).IsConnected());
  // None of the refused calls kept a reference on the second peer.
  EXPECT_EQ(peers[1].References(), 0u);
}

// --- ReceiveConnection ---

TEST_F(GenericPinTest, ReceiveConnectionTakesThePinWithoutCallingBack) {
  TestFilter& filter = MakeFilter(1);
  peers[0].direction = PINDIR_OUTPUT;
  filter.Pin(0).checkType = Refusing({{Sub(2), S_FALSE}});
  OwnedMediaType refused;
  FillRecord(refused, TypeA(2));
  // The direction is checked before the type, so the refused type is not seen yet.
  EXPECT_EQ(PinOf(0)->ReceiveConnection(&peers[0], &refused), VFW_E_INVALID_DIRECTION);
  peers[0].direction = PINDIR_INPUT;
  // With the direction right, the type check's S_FALSE becomes VFW_E_TYPE_NOT_ACCEPTED.
  EXPECT_EQ(PinOf(0)->ReceiveConnection(&peers[0], &refused), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(peers[0].References(), 0u);

  OwnedMediaType type;
  FillRecord(type, TypeDescription{kMajorA, Sub(1), kFormatA, {4, 5}});
  filter.log.clear();
  ASSERT_EQ(PinOf(0)->ReceiveConnection(&peers[0], &type), S_OK);
  // The same hooks run as on the connecting side.
  EXPECT_EQ(filter.log, (HookLog{"CheckPeer0", "CompletePeer0"}));
  EXPECT_EQ(peers[0].References(), 1u);
  // The receiving pin never calls the peer's ReceiveConnection back, and it holds exactly one
  // reference on the peer.
  EXPECT_TRUE(peers[0].offeredSubtypes.empty());
  EXPECT_EQ(peers[0].disconnectCalls, 0);

  AM_MEDIA_TYPE current;
  ASSERT_EQ(PinOf(0)->ConnectionMediaType(&current), S_OK);
  EXPECT_TRUE(SameGuid(current.subtype, Sub(1)));
  // The two-byte format block was copied into the connection.
  EXPECT_EQ(current.cbFormat, 2u);
  ReleaseTypeRecord(current);
}

// A record that claims a format block it does not carry is refused before
// the pin's checks could read through it, on either side of a connection.
TEST_F(GenericPinTest, TypeWithoutItsClaimedFormatBlockIsRefusedUnseen) {
  TestFilter& filter = MakeFilter(1);
  int checks = 0;
  // Counts each call of the pin's type check, to show that the malformed record never reaches it.
  filter.Pin(0).checkType = [&checks](const AM_MEDIA_TYPE&) {
    ++checks;
    return S_OK;
  };
  AM_MEDIA_TYPE malformed;
  ASSERT_TRUE(FillRecord(malformed, TypeA(1)));
  // Claims an eight-byte format block that the record does not carry.
  malformed.cbFormat = 8;
  EXPECT_EQ(PinOf(0)->ReceiveConnection(&peers[0], &malformed), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(PinOf(0)->Connect(&peers[0], &malformed), VFW_E_TYPE_NOT_ACCEPTED);
  // Both calls refused the record before the type check or the peer check hook ran.
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(std::count(filter.log.begin(), filter.log.end(), "CheckPeer0"), 0);
  EXPECT_FALSE(filter.Pin(0).IsConnected());
  EXPECT_TRUE(peers[0].offeredSubtypes.empty());
  EXPECT_EQ(peers[0].References(), 0u);
}

TEST_F(GenericPinTest, ReceiveConnectionUndoesAFailedCompletion) {
  TestFilter& filter = MakeFilter(1);
  // The completion step fails on the receiving side.
  filter.Pin(0).completePeerResult = E_ABORT;
  OwnedMediaType type;
  FillRecord(type, TypeA(1));
  // The completion's error is returned as it is.
  EXPECT_EQ(PinOf(0)->ReceiveConnection(&peers[0], &type), E_ABORT);
  EXPECT_EQ(filter.log.back(), "BreakPeer0");
  EXPECT_FALSE(filter.Pin(0).IsConnected());
  EXPECT_EQ(peers[0].References(), 0u);
  // Unlike Connect, ReceiveConnection does not call the peer's Disconnect when it undoes an
  // attempt.
  EXPECT_EQ(peers[0].disconnectCalls, 0);
}

// --- Disconnect and the connection's type ---

TEST_F(GenericPinTest, DisconnectBreaksOnlyThisEnd) {
  TestFilter& filter = MakeFilter(1);
  ConnectPin(0);
  // A failing break hook makes Disconnect fail and leaves the connection in place.
  filter.Pin(0).breakPeerResult = E_ABORT;
  EXPECT_EQ(PinOf(0)->Disconnect(), E_ABORT);
  EXPECT_TRUE(filter.Pin(0).IsConnected());

  filter.Pin(0).breakPeerResult = S_OK;
  EXPECT_EQ(PinOf(0)->Disconnect(), S_OK);
  EXPECT_FALSE(filter.Pin(0).IsConnected());
  // A successful Disconnect releases the peer's reference but never calls the peer's Disconnect.
  EXPECT_EQ(peers[0].References(), 0u);
  EXPECT_EQ(peers[0].disconnectCalls, 0);
  // A second Disconnect finds nothing to break.
  EXPECT_EQ(PinOf(0)->Disconnect(), S_FALSE);
}

TEST_F(GenericPinTest, ConnectionTypeThatCannotBeCopiedIsNotHalfReported) {
  MakeFilter(1);
  OwnedMediaType type;
  FillRecord(type, TypeDescription{kMajorA, Sub(1), kFormatA, {1, 2, 3, 4}});
  type.pUnk = &attachment;
  attachment.AddRef();
  ASSERT_EQ(PinOf(0)->Connect(&peers[0], &type), S_OK);

  AM_MEDIA_TYPE copy;
  // A successful copy carries the four-byte format block and the same pUnk.
  ASSERT_EQ(PinOf(0)->ConnectionMediaType(&copy), S_OK);
  EXPECT_EQ(copy.cbFormat, 4u);
  EXPECT_EQ(copy.pUnk, &attachment);
  ReleaseTypeRecord(copy);

  // With the copy's allocation failing, every format field and pUnk come back cleared, not partly
  // filled.
  StandinFailNthAllocation(1);
  EXPECT_EQ(PinOf(0)->ConnectionMediaType(&copy), E_OUTOFMEMORY);
  EXPECT_TRUE(SameGuid(copy.formattype, GUID_NULL));
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.pUnk, nullptr);
  // The connection's own reference and the test's.
  EXPECT_EQ(attachment.References(), 2u);
  // Drops the connection's type, and with it the connection's reference on the attachment.
  PinOf(0)->Disconnect();
}

// --- The connection read from a streaming thread ---

// A downstream pin may ask for the connection from inside Receive, on our
// streaming thread, while Stop holds the filter's lock and waits for that
// thread: the answers must not wait for the lock.
TEST_F(GenericPinTest, ConnectionQueriesDoNotWaitForTheFiltersLock) {
  TestFilter& filter = MakeFilter(1);
  ConnectPin(0, TypeA(4));
  // Holds the filter's state lock on the test thread, as Stop would.
  filter.GetStateLock()->Lock();
  std::atomic<bool> answered{false};
  TestThread streaming([&] {
    IPin* connected = nullptr;
    EXPECT_EQ(PinOf(0)->ConnectedTo(&connected), S_OK);
    if (connected != nullptr) {
      connected->Release();
    }
    AM_MEDIA_TYPE current;
    EXPECT_EQ(PinOf(0)->ConnectionMediaType(&current), S_OK);
    EXPECT_TRUE(SameGuid(current.subtype, Sub(4)));
    ReleaseTypeRecord(current);
    answered = true;
  });
  // Waits a bounded time. If the queries blocked on the lock, this fails instead of hanging.
  EXPECT_TRUE(WaitUntil([&] { return answered.load(); })) << "a connection query waited for the filter's lock";
  // Unlocks before joining, so a thread blocked on the lock can finish and the join returns.
  filter.GetStateLock()->Unlock();
  streaming.Join();
}

// The connection may be read from a streaming thread while the graph thread
// makes and breaks it (the sanitizer builds watch).
TEST_F(GenericPinTest, ConnectionCanBeReadWhileItChanges) {
  MakeFilter(1);
  OwnedMediaType type;
  ASSERT_TRUE(FillRecord(type, TypeDescription{kMajorA, Sub(1), kFormatA, {1, 2}}));
  TestThread changer([&] {
    // Results are ignored here, because only the reader's view matters.
    for (int round = 0; round < 200; ++round) {
      PinOf(0)->Connect(&peers[0], &type);
      PinOf(0)->Disconnect();
    }
  });
  for (int read = 0; read < 200; ++read) {
    IPin* connected = nullptr;
    // The reader checks only when a connection is reported. Any record it gets must be whole:
    // Sub(1) with its two-byte block.
    if (PinOf(0)->ConnectedTo(&connected) == S_OK) {
      EXPECT_EQ(connected, &peers[0]);
      connected->Release();
    }
    AM_MEDIA_TYPE current;
    if (PinOf(0)->ConnectionMediaType(&current) == S_OK) {
      EXPECT_TRUE(SameGuid(current.subtype, Sub(1)));
      EXPECT_EQ(current.cbFormat, 2u);
      ReleaseTypeRecord(current);
    }
  }
  // Joins only after the reads, so that both threads overlap for most of the rounds.
  changer.Join();
}

}  // namespace
}  // namespace framework_test
