/*
 * Finds the runtime's own classes in a fixed table by class id. StandinHideClass can mark any id
 * as hidden, and FindRuntimeClass then reports that class as Hidden instead of Available.
 * hiddenLock guards the hidden list, which every lookup reads.
 */
#include "com/runtime_classes.h"

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "clock/system_clock.h"
#include "common/export_guard.h"
#include "graph/filter_graph.h"
#include "mappers/filter_mapper.h"
#include "mappers/filter_mapper2.h"
#include "media_samples/memory_allocator.h"
#include "renderers/audio_renderer.h"
#include "renderers/null_renderer.h"
#include "standin_hooks.h"

namespace standin {

namespace {

// One row per class: {&CLSID_..., CreateFunction}.
const std::initializer_list<RuntimeClass> kRuntimeClasses = {
    {&CLSID_FilterMapper2, &FilterMapper2::Create},
    {&CLSID_FilterMapper, &FilterMapper::Create},
    {&CLSID_MemoryAllocator, &MemoryAllocator::Create},
    {&CLSID_FilterGraph, &FilterGraph::Create},
    {&CLSID_SystemClock, &SystemClock::Create},
    {&CLSID_AudioRender, &CreateAudioRenderer},
    {&CLSID_DSoundRender, &CreateDSoundRenderer},
    {&CLSID_NullRenderer, &CreateNullRenderer},
};

std::mutex hiddenLock;
// The list is allocated once and never freed, so lookups keep working after static destructors
// have run.
std::vector<CLSID>& HiddenClasses() {
  static auto* const hidden = new std::vector<CLSID>;
  return *hidden;
}

bool IsHidden(REFCLSID classId) {
  std::lock_guard<std::mutex> hold(hiddenLock);
  const std::vector<CLSID>& hidden = HiddenClasses();
  return std::find(hidden.begin(), hidden.end(), classId) != hidden.end();
}

}  // namespace

RuntimeClassState FindRuntimeClass(REFCLSID classId, const RuntimeClass** row) {
  *row = nullptr;
  auto found = std::find_if(kRuntimeClasses.begin(), kRuntimeClasses.end(),
                            [&](const RuntimeClass& entry) { return *entry.classId == classId; });
  if (found == kRuntimeClasses.end()) {
    return RuntimeClassState::Absent;
  }
  // Only ids in the table can be reported Hidden. Hiding an id the runtime does not serve leaves
  // it Absent, so its registry entry is still used.
  if (IsHidden(classId)) {
    return RuntimeClassState::Hidden;
  }
  *row = &*found;
  return RuntimeClassState::Available;
}

}  // namespace standin

extern "C" {

void StandinHideClass(REFCLSID classId, BOOL hidden) {
  standin::GuardedVoid([&] {
    std::lock_guard<std::mutex> hold(standin::hiddenLock);
    std::vector<CLSID>& classes = standin::HiddenClasses();
    // Erasing first keeps each id in the list at most once, however often it is hidden. It also
    // lets hidden set to FALSE simply remove the id.
    std::erase(classes, classId);
    if (hidden) {
      classes.push_back(classId);
    }
  });
}

}  // extern "C"
