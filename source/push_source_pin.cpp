#include "source/push_source_pin.h"

#include "module/com_reference.h"
#include "source/push_source_filter.h"
#include "threading/scoped_lock.h"

namespace {

DWORD CommandValue(StreamCommand command) { return static_cast<DWORD>(command); }

bool IsCommand(DWORD value, StreamCommand command) { return value == CommandValue(command); }

}  // namespace

// The filter's own lock is its StateLock (GenericFilter's accessor: the
// filter's field of that name hides it).
PushSourcePin::PushSourcePin(HRESULT* result, PushSourceFilter* filter, const WCHAR* name) noexcept
    : GenericOutputPin(filter, filter->GenericFilter::FilterLock(), name), SourceFilter(filter) {
  *result = ChannelCreated() ? SourceFilter->AddPin(this) : E_OUTOFMEMORY;
}

PushSourcePin::~PushSourcePin() { SourceFilter->RemovePin(this); }

// --- Pin hooks ---

HRESULT PushSourcePin::Activate() {
  ScopedLock hold(*StateLock);
  if (SourceFilter->CurrentState() != State_Stopped) {
    return S_FALSE;
  }
  if (!IsConnected()) {
    return S_OK;
  }
  // A Pause that failed at a later pin left this pin's worker producing while
  // the filter stayed stopped: end it, so that streaming starts afresh. A
  // failed Decommit does not hold that up: Commit follows.
  EndStreaming();
  HRESULT hr = GenericOutputPin::Activate();
  if (FAILED(hr)) {
    return hr;
  }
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
  ScopedLock hold(*StateLock);
  if (!IsConnected()) {
    return S_OK;
  }
  return StopWorker();
}

HRESULT PushSourcePin::BreakPeer() {
  ScopedLock hold(*StateLock);
  const HRESULT hr = EndStreaming();
  if (FAILED(hr)) {
    return hr;
  }
  return GenericOutputPin::BreakPeer();
}

HRESULT PushSourcePin::EndStreaming() {
  ScopedLock hold(*StateLock);
  return IsRunning() ? StopWorker() : S_OK;
}

HRESULT PushSourcePin::StopWorker() {
  // Decommit first, so that a worker blocked in ObtainBuffer fails and gets
  // to see the command.
  const HRESULT decommitted = GenericOutputPin::Deactivate();
  const HRESULT ended = EndWorker();
  return FAILED(decommitted) ? decommitted : ended;
}

HRESULT PushSourcePin::EndWorker() {
  if (!IsRunning()) {
    return S_OK;
  }
  HRESULT hr = SendStreamCommand(StreamCommand::Stop);
  if (FAILED(hr)) {
    return hr;
  }
  hr = SendStreamCommand(StreamCommand::Exit);
  if (FAILED(hr)) {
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

HRESULT STDMETHODCALLTYPE PushSourcePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  return SourceFilter->OnStreamingThread() ? E_UNEXPECTED : GenericOutputPin::Connect(receivePin, type);
}

HRESULT STDMETHODCALLTYPE PushSourcePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  return SourceFilter->OnStreamingThread() ? E_UNEXPECTED : GenericOutputPin::ReceiveConnection(connector, type);
}

HRESULT STDMETHODCALLTYPE PushSourcePin::Disconnect() {
  return SourceFilter->OnStreamingThread() ? E_UNEXPECTED : GenericOutputPin::Disconnect();
}

// --- IQualityControl ---

HRESULT STDMETHODCALLTYPE PushSourcePin::SetSink(IQualityControl* sink) {
  return SourceFilter->OnStreamingThread() ? E_UNEXPECTED : GenericOutputPin::SetSink(sink);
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
    } else if (IsCommand(command, StreamCommand::Stop)) {
      Reply(S_OK);
    } else if (IsCommand(command, StreamCommand::Exit)) {
      Reply(S_OK);
      break;
    } else {
      Reply(E_NOTIMPL);
    }
  }
  return FAILED(OnStreamThreadEnd()) ? 1 : 0;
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

HRESULT PushSourcePin::ProductionLoop() {
  OnPlayStart();
  for (;;) {
    DWORD command = 0;
    if (PeekCommand(&command)) {
      if (AnswerWhileProducing(command)) {
        return S_FALSE;
      }
      continue;
    }

    ComReference<IMediaSample> sample;
    if (FAILED(ObtainBuffer(sample.Receive(), nullptr, nullptr, 0)) || !sample) {
      // A decommitted allocator fails at once: rather than spin, wait up to
      // a millisecond for the command that a decommit usually comes before
      // (Stop), and see it the moment it is posted.
      sample.Detach();
      AwaitCommand(1, nullptr);
      continue;
    }

    const HRESULT filled = FillSample(sample.Get());
    if (filled == S_OK) {
      const HRESULT sent = SendSample(sample.Get());
      sample.Reset();
      OnSampleSent(sent);
      if (sent != S_OK) {
        return S_OK;  // refused downstream: production ends quietly
      }
      continue;
    }
    sample.Reset();
    if (filled == S_FALSE) {
      SendEndOfStream();
      return S_OK;
    }
    // The abort is reported before the end of stream: the renderer answers
    // the end with EC_COMPLETE, and an application waiting for completion
    // must learn of the failure, not of a stream that ended well.
    SourceFilter->NotifyGraphEvent(EC_ERRORABORT, filled, 0);
    SendEndOfStream();
    return filled;
  }
}
