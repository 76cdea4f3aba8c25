#include "source/push_source_pin.h"

#include "module/com_reference.h"
#include "source/push_source_filter.h"
#include "threading/scoped_lock.h"

namespace {

DWORD CommandValue(StreamCommand command) { return static_cast<DWORD>(command); }

bool IsCommand(DWORD value, StreamCommand command) { return value == CommandValue(command); }

}  // namespace

PushSourcePin::PushSourcePin(HRESULT* result, PushSourceFilter* filter, const WCHAR* name) noexcept
    : GenericOutputPin(filter, filter->GetStateLock(), name), SourceFilter(filter) {
  *result = ChannelCreated() ? SourceFilter->AddPin(this) : E_OUTOFMEMORY;
}

PushSourcePin::~PushSourcePin() { SourceFilter->RemovePin(this); }

// --- Pin hooks ---

HRESULT PushSourcePin::Activate() {
  ScopedLockAttempt hold(*StateLock, !SourceFilter->OnStreamingThread());
  if (!hold.Held()) {
    return E_UNEXPECTED;
  }
  if (SourceFilter->CurrentState() != State_Stopped) {
    return S_FALSE;
  }
  if (!IsConnected()) {
    return S_OK;
  }
  HRESULT hr = S_OK;
  if (HoldsThread()) {
    // A worker inside the application's code (from a production stopped at
    // once, or from a Pause that failed at a later pin) is not waited for:
    // it produces afresh once that code returns.
    hr = GenericOutputPin::Activate();
    if (FAILED(hr)) {
      return hr;
    }
    if (RestartWorkerInPlace()) {
      return S_OK;
    }
  }
  // A Pause that failed at a later pin left this pin's worker producing while
  // the filter stayed stopped, and a production stopped at once leaves an
  // ended thread: end or close it, so that streaming starts afresh. A failed
  // Decommit does not hold that up: Commit follows.
  EndStreaming();
  hr = GenericOutputPin::Activate();
  if (FAILED(hr)) {
    return hr;
  }
  // A new thread: nothing asked of it yet.
  Production.store(0, std::memory_order_relaxed);
  EndingThread = FALSE;
  // A thread still held (one that could not be ended) or none created. The
  // filter stays stopped, so its Stop would not come here: decommit now.
  if (!Start()) {
    GenericOutputPin::Deactivate();
    return E_FAIL;
  }
  hr = SendStreamCommand(StreamCommand::Init);
  if (SUCCEEDED(hr)) {
    hr = SendStreamCommand(StreamCommand::Pause);
  }
  if (FAILED(hr)) {
    DiscardWorker();
  }
  return hr;
}

HRESULT PushSourcePin::Deactivate() {
  ScopedLockAttempt hold(*StateLock, !SourceFilter->OnStreamingThread());
  if (!hold.Held()) {
    return E_UNEXPECTED;
  }
  if (!IsConnected()) {
    return S_OK;
  }
  return StopWorker();
}

HRESULT PushSourcePin::BreakPeer() {
  ScopedLockAttempt hold(*StateLock, !SourceFilter->OnStreamingThread());
  if (!hold.Held()) {
    return E_UNEXPECTED;
  }
  const HRESULT hr = EndStreaming();
  if (FAILED(hr)) {
    return hr;
  }
  return GenericOutputPin::BreakPeer();
}

HRESULT PushSourcePin::EndStreaming() {
  ScopedLockAttempt hold(*StateLock, !SourceFilter->OnStreamingThread());
  if (!hold.Held()) {
    return E_UNEXPECTED;
  }
  return HoldsThread() ? StopWorker() : S_OK;
}

HRESULT PushSourcePin::StopWorker() {
  // Decommit first, so that a worker blocked in ObtainBuffer fails and gets
  // to see the command.
  const HRESULT decommitted = GenericOutputPin::Deactivate();
  const HRESULT ended = EndWorker();
  return FAILED(decommitted) ? decommitted : ended;
}

HRESULT PushSourcePin::EndWorker() {
  if (!HoldsThread()) {
    return S_OK;
  }
  if (!BarWorkerForStop()) {
    return S_OK;  // it ends on its own after the application's call
  }
  // A thread that ended on its own (stopped at once before) refuses commands
  // with E_FAIL: it only needs closing.
  HRESULT hr = SendStreamCommand(StreamCommand::Stop);
  if (SUCCEEDED(hr)) {
    hr = SendStreamCommand(StreamCommand::Exit);
  }
  if (FAILED(hr) && hr != E_FAIL) {
    return hr;
  }
  return Close();
}

void PushSourcePin::DiscardWorker() {
  SendStreamCommand(StreamCommand::Exit);
  Close();
  GenericOutputPin::Deactivate();
}

HRESULT PushSourcePin::CheckType(const AM_MEDIA_TYPE& type) {
  OwnedMediaType own;
  ProposeSingleType(own);
  return own.SameType(type) ? S_OK : E_FAIL;
}

HRESULT PushSourcePin::ProposeType(LONG position, OwnedMediaType& type) {
  if (position < 0) {
    return E_INVALIDARG;
  }
  if (position > 0) {
    return VFW_S_NO_MORE_ITEMS;
  }
  return ProposeSingleType(type);
}

// --- IPin ---

HRESULT STDMETHODCALLTYPE PushSourcePin::QueryId(LPWSTR* id) {
  if (id == nullptr) {
    return E_POINTER;
  }
  const LONG index = SourceFilter->IndexOfPin(PinInterface());
  if (index < 0) {
    return VFW_E_NOT_FOUND;
  }
  char text[32];
  const int length = wsprintfA(text, "%d", static_cast<int>(index + 1));
  // Sized for the number written, so any pin count fits.
  auto* wide = static_cast<WCHAR*>(CoTaskMemAlloc(sizeof(WCHAR) * (length + 1)));
  *id = wide;
  if (wide == nullptr) {
    return E_OUTOFMEMORY;
  }
  MultiByteToWideChar(CP_ACP, 0, text, length + 1, wide, length + 1);
  return S_OK;
}

// On a worker of the filter StateLock is only tried: a state change on
// another thread may hold it while it waits for that worker.

HRESULT STDMETHODCALLTYPE PushSourcePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  ScopedLockAttempt hold(*StateLock, !SourceFilter->OnStreamingThread());
  return hold.Held() ? GenericOutputPin::Connect(receivePin, type) : E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE PushSourcePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  ScopedLockAttempt hold(*StateLock, !SourceFilter->OnStreamingThread());
  return hold.Held() ? GenericOutputPin::ReceiveConnection(connector, type) : E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE PushSourcePin::Disconnect() {
  ScopedLockAttempt hold(*StateLock, !SourceFilter->OnStreamingThread());
  return hold.Held() ? GenericOutputPin::Disconnect() : E_UNEXPECTED;
}

// --- IQualityControl ---

HRESULT STDMETHODCALLTYPE PushSourcePin::SetSink(IQualityControl* sink) {
  ScopedLockAttempt hold(*StateLock, !SourceFilter->OnStreamingThread());
  return hold.Held() ? GenericOutputPin::SetSink(sink) : E_UNEXPECTED;
}

// --- The application's code, on the worker ---

BOOL PushSourcePin::EnterApplicationCall() {
  CallRefused = TRUE;
  // A filter whose count has reached zero is being destroyed by another
  // thread, which will stop this worker: nothing more is called for it.
  if (!SourceFilter->TryInnerAddRef()) {
    return FALSE;
  }
  // Any request (a Stop that waits or not, a restart) keeps the call out.
  LONG idle = 0;
  if (!Production.compare_exchange_strong(idle, InApplicationCall)) {
    LetGoOfFilter();
    return FALSE;
  }
  CallRefused = FALSE;
  return TRUE;
}

void PushSourcePin::LeaveApplicationCall() {
  Production.fetch_and(~InApplicationCall);
  LetGoOfFilter();
}

void PushSourcePin::LetGoOfFilter() noexcept {
  if (!SourceFilter->InnerReleaseUnlessLast()) {
    HoldsLastReference = TRUE;
  }
}

// --- Worker hooks: the defaults ---

HRESULT PushSourcePin::OnStreamThreadStart() { return S_OK; }

HRESULT PushSourcePin::OnStreamThreadEnd() { return S_OK; }

HRESULT PushSourcePin::OnPlayStart() { return S_OK; }

void PushSourcePin::OnSampleSent(HRESULT) {}

HRESULT PushSourcePin::ProposeSingleType(OwnedMediaType&) { return E_UNEXPECTED; }

// --- The worker ---

HRESULT PushSourcePin::SendStreamCommand(StreamCommand command) noexcept {
  return SendCommand(CommandValue(command));
}

DWORD PushSourcePin::ThreadMain() {
  // Nothing but Init starts the stream.
  DWORD command = WaitCommand();
  while (!IsCommand(command, StreamCommand::Init)) {
    Reply(E_UNEXPECTED);
    command = WaitCommand();
  }
  const HRESULT started = OnStreamThreadStart();
  if (FAILED(started)) {
    OnStreamThreadEnd();
    Reply(started);
    return 1;
  }
  Reply(S_OK);

  for (;;) {
    command = WaitCommand();
    if (IsCommand(command, StreamCommand::Pause) || IsCommand(command, StreamCommand::Run)) {
      // The sender goes on as soon as production begins.
      Reply(S_OK);
      ProductionLoop();
      // Stopped at once (nobody waits for this thread), or let go by the
      // application: the thread ends here.
      if (EndingThread || (Production.load() & EndAtOnce) != 0) {
        break;
      }
    } else if (IsCommand(command, StreamCommand::Stop)) {
      Reply(S_OK);
    } else if (IsCommand(command, StreamCommand::Exit)) {
      Reply(S_OK);
      break;
    } else {
      Reply(E_NOTIMPL);
    }
  }
  const HRESULT ended = OnStreamThreadEnd();
  if (HoldsLastReference) {
    // Nobody else holds the filter: it goes, on this thread, once the thread
    // is done with it.
    ReleaseOnExit(SourceFilter->InnerIdentity());
  }
  return FAILED(ended) ? 1 : 0;
}

BOOL PushSourcePin::AnswerWhileProducing(DWORD command) noexcept {
  if (IsCommand(command, StreamCommand::Stop)) {
    return TRUE;
  }
  const bool goOn = IsCommand(command, StreamCommand::Pause) || IsCommand(command, StreamCommand::Run);
  // Exit does not end production: only Stop does.
  Reply(goOn ? S_OK : E_UNEXPECTED);
  return FALSE;
}

// --- Production's handshakes ---

BOOL PushSourcePin::BarWorkerForStop() noexcept {
  const bool onWorker = OnWorkerThread();
  LONG seen = Production.load();
  for (;;) {
    const bool atOnce = onWorker || (seen & InApplicationCall) != 0;
    const LONG wanted = atOnce ? ((seen | EndAtOnce) & ~RestartAtOnce) : (seen | WaitedFor);
    if (Production.compare_exchange_weak(seen, wanted)) {
      return atOnce ? FALSE : TRUE;
    }
  }
}

BOOL PushSourcePin::RestartWorkerInPlace() noexcept {
  const bool onWorker = OnWorkerThread();
  LONG seen = Production.load();
  for (;;) {
    if (!onWorker && (seen & InApplicationCall) == 0) {
      return FALSE;
    }
    if (Production.compare_exchange_weak(seen, (seen & ~EndAtOnce) | RestartAtOnce)) {
      return TRUE;
    }
  }
}

LONG PushSourcePin::TakeRequests() noexcept {
  LONG seen = Production.load();
  while ((seen & RestartAtOnce) != 0 && !Production.compare_exchange_weak(seen, seen & ~RestartAtOnce)) {
  }
  return seen;
}

BOOL PushSourcePin::FollowRequests(ComReference<IMemAllocator>& allocator) noexcept {
  const LONG requests = TakeRequests();
  if ((requests & EndAtOnce) != 0) {
    EndingThread = TRUE;
    return FALSE;
  }
  if ((requests & RestartAtOnce) != 0) {
    if (!RestartProduction()) {
      EndingThread = TRUE;
      return FALSE;
    }
    // The connection may have been made afresh meanwhile.
    allocator.Share(Allocator);
  }
  return TRUE;
}

BOOL PushSourcePin::RestartProduction() noexcept {
  // What the end of this thread and the start of a new one would do.
  OnStreamThreadEnd();
  const HRESULT started = OnStreamThreadStart();
  if (FAILED(started)) {
    // No Pause is left to answer: the application learns it from the graph.
    SourceFilter->NotifyGraphEvent(EC_ERRORABORT, started, 0);
    return FALSE;
  }
  OnPlayStart();
  return TRUE;
}

PushSourcePin::AfterFill PushSourcePin::JudgeFill() noexcept {
  if (HoldsLastReference) {
    EndingThread = TRUE;
    return AfterFill::DropAndEnd;
  }
  const LONG requests = Production.load();
  if ((requests & (EndAtOnce | RestartAtOnce)) != 0) {
    return AfterFill::Drop;  // the loop's next look follows the request
  }
  // Barred by a Stop that waits, or the filter is going away: its command
  // is on its way.
  return CallRefused ? AfterFill::DropAndAwait : AfterFill::Deliver;
}

void PushSourcePin::ProductionLoop() {
  OnPlayStart();
  // The allocator of this production, kept while it runs: a connection
  // broken while the worker is inside the application's code (which is not
  // waited for) lets go of the pin's reference, and the sample in hand still
  // needs it (the platform's frees a sample's memory with its allocator).
  ComReference<IMemAllocator> allocator;
  allocator.Share(Allocator);
  for (;;) {
    if (!FollowRequests(allocator)) {
      return;
    }
    DWORD command = 0;
    if (PeekCommand(&command)) {
      if (AnswerWhileProducing(command)) {
        return;
      }
      continue;
    }

    ComReference<IMediaSample> sample;
    if (FAILED(sample.KeepIfSucceeded(ObtainBuffer(sample.Receive(), nullptr, nullptr, 0))) || !sample) {
      // A decommitted allocator fails at once: rather than spin, wait up to
      // a millisecond for the command that a decommit usually comes before
      // (Stop), and see it the moment it is posted.
      AwaitCommand(1, nullptr);
      continue;
    }

    CallRefused = FALSE;
    const HRESULT filled = FillSample(sample.Get());
    const AfterFill next = JudgeFill();
    if (next != AfterFill::Deliver) {
      // Stopped or restarted meanwhile: this buffer does not go.
      if (filled == S_OK) {
        OnSampleSent(VFW_E_WRONG_STATE);
      }
      sample.Reset();
      if (next == AfterFill::DropAndEnd) {
        return;
      }
      if (next == AfterFill::DropAndAwait) {
        AwaitCommand(1, nullptr);
      }
      continue;
    }
    if (filled == S_OK) {
      const HRESULT sent = SendSample(sample.Get());
      sample.Reset();
      OnSampleSent(sent);
      if (sent != S_OK) {
        return;  // refused downstream: production ends quietly
      }
      continue;
    }
    sample.Reset();
    if (filled == S_FALSE) {
      SendEndOfStream();
      return;
    }
    // The abort is reported before the end of stream: the renderer answers
    // the end with EC_COMPLETE, and an application waiting for completion
    // must learn of the failure, not of a stream that ended well.
    SourceFilter->NotifyGraphEvent(EC_ERRORABORT, filled, 0);
    SendEndOfStream();
    return;
  }
}
