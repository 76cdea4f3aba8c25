// Shared pieces of the renderer tests: PCM types, a source pin of our own
// that connects to a renderer's input pin and pushes samples from the
// runtime's memory allocator, a push made on a thread of its own, a WAV file
// reader, and a fixture holding one renderer with its fake graph and clock.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"
#include "standin_audio_renderer.h"
#include "tests/support/counted_fake.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_event_sink.h"
#include "tests/support/fake_filter_graph.h"
#include "tests/support/test_thread.h"
#include "tests/support/wait_until.h"

namespace renderer_test {

inline WAVEFORMATEX Pcm(DWORD rate = 8000, WORD channels = 1, WORD bits = 16) {
  const WORD block = static_cast<WORD>(channels * bits / 8);
  return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * block, block, bits, 0};
}

inline WAVEFORMATEX Float(DWORD rate, WORD channels, WORD bits = 32) {
  WAVEFORMATEX format = Pcm(rate, channels, bits);
  format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  return format;
}

inline bool IsFloat(const WAVEFORMATEX& format) { return format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT; }

// An audio type over `format`, which must outlive it: the subtype follows
// the format's tag.
inline AM_MEDIA_TYPE AudioType(WAVEFORMATEX& format, ULONG formatBytes = sizeof(WAVEFORMATEX)) {
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = IsFloat(format) ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
  type.formattype = FORMAT_WaveFormatEx;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = format.nBlockAlign;
  type.cbFormat = formatBytes;
  type.pbFormat = reinterpret_cast<BYTE*>(&format);
  return type;
}

// `count` bytes that differ from one sample to the next.
inline std::vector<BYTE> Bytes(std::size_t count, BYTE seed) {
  std::vector<BYTE> bytes(count);
  for (std::size_t at = 0; at < count; ++at) {
    bytes[at] = static_cast<BYTE>(seed + at * 7);
  }
  return bytes;
}

// The tone of frame `frame` on `channel`, from -1 to 1: 440 Hz on the left
// (or only) channel, 660 Hz on the right.
inline double ToneValue(const WAVEFORMATEX& format, long frame, int channel) {
  const double hertz = channel == 0 ? 440.0 : 660.0;
  return 0.37 * std::sin(2 * M_PI * hertz * static_cast<double>(frame) / format.nSamplesPerSec);
}

// `frames` frames of the tone in `format` (16-bit integers or 32-bit
// floats) from frame `first` on.
inline std::vector<BYTE> Tone(const WAVEFORMATEX& format, long first, long frames) {
  std::vector<BYTE> bytes(static_cast<std::size_t>(frames) * format.nBlockAlign);
  BYTE* at = bytes.data();
  for (long frame = first; frame < first + frames; ++frame) {
    for (int channel = 0; channel < format.nChannels; ++channel) {
      const double value = ToneValue(format, frame, channel);
      if (IsFloat(format)) {
        const float sample = static_cast<float>(value);
        std::memcpy(at, &sample, sizeof sample);
        at += sizeof sample;
      } else {
        const auto sample = static_cast<int16_t>(std::lround(value * 32767));
        std::memcpy(at, &sample, sizeof sample);
        at += sizeof sample;
      }
    }
  }
  return bytes;
}

struct Times {
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
};

// The upstream end of a connection: an output pin that connects itself to a
// renderer's input pin, takes the renderer's allocator and pushes samples
// from it, as a source filter's pin does.
class TestSourcePin : public CountedFake<IPin> {
 public:
  TestSourcePin() : CountedFake(IID_IPin) {}
  ~TestSourcePin() override { Drop(); }

  // ReceiveConnection with `type`, then the allocator: the renderer's own,
  // sized for `buffers` of `bytes`, and told back through NotifyAllocator.
  HRESULT ConnectTo(IPin* input, const AM_MEDIA_TYPE& type, LONG buffers, LONG bytes) {
    HRESULT hr = input->ReceiveConnection(this, &type);
    if (FAILED(hr)) {
      return hr;
    }
    hr = input->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input_));
    if (SUCCEEDED(hr)) {
      hr = input_->GetAllocator(&allocator_);
    }
    ALLOCATOR_PROPERTIES request{buffers, bytes, 1, 0};
    ALLOCATOR_PROPERTIES granted{};
    if (SUCCEEDED(hr)) {
      hr = allocator_->SetProperties(&request, &granted);
    }
    if (SUCCEEDED(hr)) {
      hr = input_->NotifyAllocator(allocator_, FALSE);
    }
    return hr;
  }

  // What an output pin does when its filter pauses.
  HRESULT Commit() { return allocator_ != nullptr ? allocator_->Commit() : VFW_E_NO_ALLOCATOR; }

  // One sample holding `data`, with `times` or none.
  HRESULT Push(const std::vector<BYTE>& data, std::optional<Times> times) {
    IMediaSample* sample = nullptr;
    HRESULT hr = allocator_->GetBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      return hr;
    }
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    std::memcpy(buffer, data.data(), data.size());
    sample->SetActualDataLength(static_cast<LONG>(data.size()));
    if (times) {
      sample->SetTime(&times->start, &times->stop);
    }
    hr = input_->Receive(sample);
    sample->Release();
    return hr;
  }

  IMemInputPin* Input() const { return input_; }
  IMemAllocator* Allocator() const { return allocator_; }

  // Lets go of the renderer's pin and allocator.
  void Drop() {
    if (allocator_ != nullptr) {
      allocator_->Decommit();
      allocator_->Release();
      allocator_ = nullptr;
    }
    if (input_ != nullptr) {
      input_->Release();
      input_ = nullptr;
    }
  }

  HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE Disconnect() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override {
    *direction = PINDIR_OUTPUT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_UNEXPECTED; }

 private:
  IMemInputPin* input_ = nullptr;
  IMemAllocator* allocator_ = nullptr;
};

// One Push made on a thread of its own, for a Receive that may wait.
class AsyncPush {
 public:
  AsyncPush(TestSourcePin& source, std::vector<BYTE> data, std::optional<Times> times)
      : source_(source), data_(std::move(data)), times_(times), thread_([this] { Body(); }) {}

  bool Done() const { return done_.load(); }
  HRESULT Result() const { return result_.load(); }
  // Whether the push ended within `limit`.
  bool Finishes(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return WaitUntil([&] { return Done(); }, limit);
  }

 private:
  void Body() {
    result_ = source_.Push(data_, times_);
    done_ = true;
  }

  TestSourcePin& source_;
  const std::vector<BYTE> data_;
  const std::optional<Times> times_;
  std::atomic<HRESULT> result_{E_UNEXPECTED};
  std::atomic<bool> done_{false};
  TestThread thread_;  // last: it runs Body, which uses the members above
};

// A WAV file as read back: `problem` names what is wrong with it, if any.
struct WavFile {
  std::string problem;
  std::string chunks;     // the chunks' tags in order, trimmed, between spaces: "fmt data"
  DWORD formatBytes = 0;  // the 'fmt ' chunk's size
  WORD formatTag = 0, channels = 0, blockAlign = 0, bits = 0;
  DWORD rate = 0, bytesPerSecond = 0;
  // Beyond the 16-byte form: cbSize, and what WAVE_FORMAT_EXTENSIBLE adds.
  WORD extraBytes = 0, validBits = 0;
  DWORD channelMask = 0;
  GUID subformat{};
  std::optional<DWORD> factFrames;  // the 'fact' chunk's frame count
  std::vector<BYTE> data;
};

inline std::vector<BYTE> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a RIFF/WAVE file: a 'fmt ' chunk, maybe a 'fact' chunk, and 'data'
// last, each chunk's size and the RIFF size agreeing with the file's length,
// the data whole frames, and a frame count in 'fact' that matches the data.
inline WavFile ReadWav(const std::string& path) {
  const std::vector<BYTE> file = ReadBytes(path);
  WavFile wav;
  const auto u32 = [&](std::size_t at) {
    return DWORD(file[at]) | DWORD(file[at + 1]) << 8 | DWORD(file[at + 2]) << 16 | DWORD(file[at + 3]) << 24;
  };
  const auto u16 = [&](std::size_t at) { return WORD(file[at] | file[at + 1] << 8); };
  const auto tag = [&](std::size_t at, const char* expected) { return std::memcmp(&file[at], expected, 4) == 0; };
  if (file.size() < 12 || !tag(0, "RIFF") || !tag(8, "WAVE")) {
    wav.problem = "not a RIFF/WAVE file (" + std::to_string(file.size()) + " bytes)";
    return wav;
  }
  if (u32(4) != file.size() - 8) {
    wav.problem = "RIFF size " + std::to_string(u32(4)) + " for a file of " + std::to_string(file.size());
    return wav;
  }
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::size_t size = u32(at + 4);
    const std::size_t body = at + 8;
    if (size > file.size() - body) {
      wav.problem = "a chunk of " + std::to_string(size) + " bytes past the file's end";
      return wav;
    }
    const std::string name(file.begin() + at, file.begin() + at + 4);
    wav.chunks += (wav.chunks.empty() ? "" : " ") + name.substr(0, name.find_last_not_of(' ') + 1);
    if (tag(at, "fmt ") && size >= 16) {
      wav.formatBytes = static_cast<DWORD>(size);
      wav.formatTag = u16(body);
      wav.channels = u16(body + 2);
      wav.rate = u32(body + 4);
      wav.bytesPerSecond = u32(body + 8);
      wav.blockAlign = u16(body + 12);
      wav.bits = u16(body + 14);
      if (size >= 18) {
        wav.extraBytes = u16(body + 16);
      }
      if (size >= 40) {
        wav.validBits = u16(body + 18);
        wav.channelMask = u32(body + 20);
        std::memcpy(&wav.subformat, &file[body + 24], sizeof wav.subformat);
      }
    } else if (tag(at, "fact") && size == 4) {
      wav.factFrames = u32(body);
    } else if (tag(at, "data")) {
      if (wav.blockAlign == 0 || size % wav.blockAlign != 0) {
        wav.problem = "data of " + std::to_string(size) + " bytes, not whole frames of a 'fmt ' before it";
      } else if (body + size + size % 2 != file.size()) {
        wav.problem = "data size " + std::to_string(size) + " for a file of " + std::to_string(file.size());
      } else if (wav.factFrames && *wav.factFrames != size / wav.blockAlign) {
        wav.problem = "'fact' counts " + std::to_string(*wav.factFrames) + " frames for data of " +
                      std::to_string(size / wav.blockAlign);
      } else {
        wav.data.assign(file.begin() + body, file.begin() + body + size);
      }
      return wav;
    }
    at = body + size + size % 2;
  }
  wav.problem = "no 'data' chunk";
  return wav;
}

inline int OpenFileCount() {
  int count = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (readdir(folder) != nullptr) {
      ++count;
    }
    closedir(folder);
  }
  return count;
}

// A fresh temporary folder, removed with its contents at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellora-renderer-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// One renderer created through COM, its pin, and the fakes around it. The
// test source pin commits its allocator when the fixture pauses the
// renderer, as an upstream filter does in its own Pause.
class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }

  void TearDown() override {
    if (filter_ != nullptr) {
      filter_->Stop();
    }
    source_.Drop();
    if (control_ != nullptr) {
      control_->Release();
    }
    if (pin_ != nullptr) {
      pin_->Release();
    }
    if (filter_ != nullptr) {
      EXPECT_EQ(filter_->Release(), 0u) << "the test gave back every reference it took";
    }
    EXPECT_EQ(source_.References(), 0u) << "the renderer let go of its peer";
    EXPECT_EQ(clock_.References(), 0u) << "the renderer let go of its clock";
    EXPECT_EQ(graph_.References(), 0u) << "the graph is held uncounted";
    CoUninitialize();
  }

  // Creates the renderer and takes its pin through EnumPins.
  void Create(REFCLSID classId) {
    ASSERT_EQ(
        CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter_)),
        S_OK);
    IEnumPins* pins = nullptr;
    ASSERT_EQ(filter_->EnumPins(&pins), S_OK);
    ULONG fetched = 0;
    EXPECT_EQ(pins->Next(1, &pin_, &fetched), S_OK);
    pins->Release();
    ASSERT_NE(pin_, nullptr);
    ASSERT_EQ(filter_->QueryInterface(IID_IStandinAudioRenderer, reinterpret_cast<void**>(&control_)), S_OK);
  }

  // Connects the test source pin with `format`, `buffers` of `bytes`.
  void Connect(WAVEFORMATEX format = Pcm(), LONG buffers = 2, LONG bytes = 720) {
    format_ = format;
    AM_MEDIA_TYPE type = AudioType(format_);
    ASSERT_EQ(source_.ConnectTo(pin_, type, buffers, bytes), S_OK);
  }

  HRESULT Pause() {
    const HRESULT hr = filter_->Pause();
    source_.Commit();
    return hr;
  }

  HRESULT Run(REFERENCE_TIME start = 0) {
    const HRESULT hr = filter_->Run(start);
    source_.Commit();
    return hr;
  }

  StandinRenderStatistics Statistics() {
    StandinRenderStatistics statistics{};
    EXPECT_EQ(control_->GetStatistics(&statistics), S_OK);
    return statistics;
  }

  HRESULT State(DWORD milliseconds, FILTER_STATE* state) { return filter_->GetState(milliseconds, state); }

  IBaseFilter* filter_ = nullptr;
  IPin* pin_ = nullptr;
  IStandinAudioRenderer* control_ = nullptr;
  WAVEFORMATEX format_{};
  TestSourcePin source_;
  FakeClock clock_;
  FakeEventSink events_;
  FakeFilterGraph graph_{&events_};
};

}  // namespace renderer_test
