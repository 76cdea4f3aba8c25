// TemplateClassFactory: the one class factory, serving any template row.
#pragma once

#include "module/class_template.h"
#include "module/own_count_object.h"
#include "module/tracked_object.h"
#include "platform.h"

// Balance of LockServer calls in this module. Interlocked: factories are
// called from any thread.
extern LONG volatile ServerLockCount;

// Counted in LiveObjectCount while it lives. Its count starts at 0: whoever
// creates it adds the first reference.
class TemplateClassFactory final : public TrackedObject, public OwnCountObject<IClassFactory, IID_IClassFactory> {
 public:
  // `entry` is static data of the module; it is not owned.
  explicit TemplateClassFactory(const ClassTemplateEntry* entry) noexcept : OwnCountObject(0), Entry(entry) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  ~TemplateClassFactory() override = default;

  const ClassTemplateEntry* const Entry;
};
