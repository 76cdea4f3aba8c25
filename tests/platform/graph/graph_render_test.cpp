// Render: the runtime's renderers are tried in order, each only if it can be
// created (StandinHideClass makes one unavailable) and kept only if it
// connects. Cases that need a renderer class the runtime does not serve are
// skipped.
#include <gtest/gtest.h>

#include <vector>

#include "platform.h"
#include "standin_hooks.h"
#include "tests/platform/graph/graph_fixture.h"

namespace {

// {73646976-0000-0010-8000-00AA00389B71}: video, which no audio renderer takes.
const GUID kVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Hides runtime classes for as long as it lives.
class HiddenClasses {
 public:
  // Hides each listed class on construction and shows it again in the destructor, so the classes
  // come back even when a failed ASSERT returns from the test early.
  explicit HiddenClasses(std::vector<const CLSID*> classes) : classes_(std::move(classes)) {
    for (const CLSID* hidden : classes_) {
      StandinHideClass(*hidden, TRUE);
    }
  }
  ~HiddenClasses() {
    for (const CLSID* hidden : classes_) {
      StandinHideClass(*hidden, FALSE);
    }
  }

 private:
  // Only pointers are kept, so the CLSIDs they point to must outlive this object; the global class
  // constants passed in the tests do.
  std::vector<const CLSID*> classes_;
};

// Probes whether the class can be created at this moment, so a hidden class answers false; the
// probe instance is released at once, so nothing is left behind.
bool Creatable(REFCLSID classId) {
  IBaseFilter* filter = nullptr;
  if (FAILED(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&filter)))) {
    return false;
  }
  filter->Release();
  return true;
}

class GraphRenderTest : public GraphTest {
 protected:
  // Every test starts with a graph that holds only "Source", whose output pin 0 offers the pin's
  // default type unless a case changes it.
  void SetUp() override {
    GraphTest::SetUp();
    source_.AddPin(PINDIR_OUTPUT);
    ASSERT_EQ(graph_->AddFilter(&source_, u"Source"), S_OK);
  }

  // The class of the filter that the source's pin is connected to.
  CLSID RendererClass() {
    // Stays GUID_NULL when the pin has no peer or the peer's filter gives no IPersist, so a failed
    // lookup never equals a renderer class.
    CLSID classId = GUID_NULL;
    IPin* peer = source_.Pin(0).Peer();
    PIN_INFO info{};
    if (peer != nullptr && SUCCEEDED(peer->QueryPinInfo(&info))) {
      IPersist* persist = nullptr;
      if (SUCCEEDED(info.pFilter->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)))) {
        persist->GetClassID(&classId);
        persist->Release();
      }
      // QueryPinInfo returns a counted filter reference, which is released here once the class has
      // been read.
      info.pFilter->Release();
    }
    return classId;
  }
};

TEST_F(GraphRenderTest, WithoutAnyRendererAnswersCannotRenderAndLeavesTheGraphAlone) {
  // With all three renderers hidden, Render has nothing to try; the checks then confirm that no
  // renderer was left connected or added.
  HiddenClasses hidden({&CLSID_AudioRender, &CLSID_DSoundRender, &CLSID_NullRenderer});
  EXPECT_EQ(graph_->Render(&source_.Pin(0)), VFW_E_CANNOT_RENDER);
  EXPECT_EQ(source_.Pin(0).Peer(), nullptr);
  EXPECT_EQ(FilterNames(), (std::vector<std::u16string>{u"Source"}));
}

TEST_F(GraphRenderTest, RefusesPinsItCannotRender) {
  TestPin& input = source_.AddPin(PINDIR_INPUT);
  sink_.AddPin(PINDIR_INPUT);
  // middle_ is never added to the graph, so its output pin belongs to no filter the graph knows,
  // giving VFW_E_NOT_FOUND.
  TestPin& outside = middle_.AddPin(PINDIR_OUTPUT);
  ASSERT_EQ(graph_->AddFilter(&sink_, u"Sink"), S_OK);
  EXPECT_EQ(graph_->Render(nullptr), E_POINTER);
  EXPECT_EQ(graph_->Render(&outside), VFW_E_NOT_FOUND);
  EXPECT_EQ(graph_->Render(&input), VFW_E_INVALID_DIRECTION);
  ASSERT_EQ(graph_->Connect(&source_.Pin(0), &sink_.Pin(0)), S_OK);
  EXPECT_EQ(graph_->Render(&source_.Pin(0)), VFW_E_ALREADY_CONNECTED);
  // Both sides are disconnected before pausing, so the later refusal can only come from the
  // graph's state and not from a connection.
  ASSERT_EQ(graph_->Disconnect(&source_.Pin(0)), S_OK);
  ASSERT_EQ(graph_->Disconnect(&sink_.Pin(0)), S_OK);
  ASSERT_EQ(control_->Pause(), S_OK);
  EXPECT_EQ(graph_->Render(&source_.Pin(0)), VFW_E_NOT_STOPPED);
  // Puts the graph back in the stopped state before teardown.
  ASSERT_EQ(control_->Stop(), S_OK);
}

// name becomes the instance's test name, major is set as the source's offered major type, hidden
// lists the classes hidden during the case, and chosen is the class expected at the far end.
struct RenderCase {
  const char* name;
  GUID major;
  std::vector<const CLSID*> hidden;
  const CLSID* chosen;
};

class RenderChoiceTest : public GraphRenderTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(RenderChoiceTest, TakesTheFirstRendererThatConnects) {
  const RenderCase& c = GetParam();
  // Classes are hidden before the Creatable probe, so the probe sees the same runtime that Render
  // will.
  HiddenClasses hidden(c.hidden);
  // Only the expected class is probed; in the third case, for example, the null renderer must be
  // creatable while both audio renderers are hidden, or the case is skipped.
  if (!Creatable(*c.chosen)) {
    GTEST_SKIP() << "the runtime serves no such renderer";
  }
  source_.Pin(0).offered.major = c.major;
  ASSERT_EQ(graph_->Render(&source_.Pin(0)), S_OK);
  EXPECT_EQ(RendererClass(), *c.chosen);
  // Two filters means Source plus the chosen renderer; for video, the audio renderers tried first
  // must have been removed again after refusing the type.
  EXPECT_EQ(FilterNames().size(), 2u) << "renderers that did not connect are gone again";
}

// Each instance takes its name field as its test name, so the names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Renderers, RenderChoiceTest,
    ::testing::Values(RenderCase{"PcmToDirectSound", MEDIATYPE_Audio, {}, &CLSID_DSoundRender},
                      RenderCase{"PcmToTheWaveOutRendererWithoutDirectSound", MEDIATYPE_Audio,
                                 {&CLSID_DSoundRender}, &CLSID_AudioRender},
                      RenderCase{"PcmToTheNullRendererWithoutEither", MEDIATYPE_Audio,
                                 {&CLSID_AudioRender, &CLSID_DSoundRender}, &CLSID_NullRenderer},
                      RenderCase{"VideoPastTheAudioRenderers", kVideo, {}, &CLSID_NullRenderer}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
