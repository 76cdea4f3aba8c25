// The Win32 calls that the module and its hosts make, served on Linux by the
// stand-in runtime.
#pragma once

#include "platform_linux/win_types.h"
#include "platform_linux/win_values.h"

extern "C" {

// A critical section must be initialized before its first Enter and deleted only when no thread
// holds it; TryEnterCriticalSection answers nonzero when it took the section.
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section);

// A manual-reset event stays signaled until ResetEvent; an auto-reset one lets one waiter through
// and resets itself. A failed creation answers a null handle, with the reason in GetLastError.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);
HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name);
// A release that would raise the count above the semaphore's maximum fails and adds nothing.
BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);
// Answers WAIT_OBJECT_0 when the handle is signaled and WAIT_TIMEOUT when the time runs out first.
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL WINAPI CloseHandle(HANDLE handle);

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD flags, LPDWORD threadId);
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// Gives up one reference on `module` and ends the calling thread with
// `exitCode`, without returning into the caller (whose code the release may
// have unloaded).
[[noreturn]] void WINAPI FreeLibraryAndExitThread(HMODULE module, DWORD exitCode);
DWORD WINAPI GetCurrentThreadId();
void WINAPI Sleep(DWORD milliseconds);

// The last error is kept per thread, so it must be read on the thread whose call failed, before
// another call there sets it again.
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);

HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
BOOL WINAPI FreeLibrary(HMODULE module);
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

// HeapAlloc is one of the allocations that StandinFailNthAllocation counts, so a test can make it
// fail on demand.
HANDLE WINAPI GetProcessHeap();
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID memory);

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount, LPWSTR wide,
                               int wideCount);
int wsprintfA(LPSTR buffer, LPCSTR format, ...);
int _wtoi(const WCHAR* text);

}  // extern "C"

// The interlocked operations are compiler intrinsics on the platform; here
// they are the compiler's sequentially consistent atomics.
inline LONG InterlockedIncrement(LONG volatile* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
// Both answer the value after the change, so a caller that reads 0 from a decrement knows its own
// decrement was the one that reached 0.
inline LONG InterlockedDecrement(LONG volatile* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
// Answers the value held before the store.
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Answers the value before the addition: with 5 held, adding 3 stores 8 and answers 5.
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
// On a mismatch the builtin writes the current value into comparand, and on a match comparand
// already equals it, so the answer is always the value found: with 5 held, comparand 5 and
// exchange 7, it stores 7 and answers 5; with 6 held it stores nothing and answers 6.
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
// Answers the pointer held before the store.
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Same answer rule as InterlockedCompareExchange, for pointers.
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
