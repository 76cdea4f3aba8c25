/*
 * Each method hands straight to its platform critical-section call; TryLock turns the platform's
 * BOOL result into bool.
 */
#include "threading/section_lock.h"

SectionLock::SectionLock() noexcept { InitializeCriticalSection(&Section); }

SectionLock::~SectionLock() { DeleteCriticalSection(&Section); }

void SectionLock::Lock() noexcept { EnterCriticalSection(&Section); }

bool SectionLock::TryLock() noexcept { return TryEnterCriticalSection(&Section) != FALSE; }

void SectionLock::Unlock() noexcept { LeaveCriticalSection(&Section); }
