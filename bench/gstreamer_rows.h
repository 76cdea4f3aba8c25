// GStreamer's rows: the same work done by the peer a Linux user would pick
// instead, measured by the bench's own GStreamer program (bench/gst_bench.c,
// vellora-bench-gst), which vellora-bench runs once per row and repetition,
// interleaved with its own rows, and whose result line it reads back.
//
// The program is built only where pkg-config finds GStreamer; without it,
// or when it fails (GStreamer lacks an element), the rows are left out and
// the bench says why, while Vellora's rows run as before.
#pragma once

#include <string>

// The program built beside vellora-bench, or empty when GStreamer was
// missing at build time.
std::string BuiltGstProgram();
// Why there is no program, for the bench's output.
std::string GstMissingReason();

// The GStreamer the program runs on ("GStreamer 1.22.0"), once it has
// checked that the elements the rows need are there; false with `error` set
// when they are not or the program fails.
bool GstVersion(const std::string& program, std::string& version, std::string& error);

enum class GstFeed {
  NeedDataSignal,  // appsrc's need-data signal (g_signal_connect)
  Callbacks,       // gst_app_src_set_callbacks
};

// ns per buffer; false with `error` set when the program failed.
bool MeasureGstUnpaced(const std::string& program, GstFeed feed, long long warmup, long long buffers, double& ns,
                       std::string& error);

struct GstRealtimeResult {
  int Pipelines = 0;
  bool Passed = false;
  int Running = 0;
  long long LateSamples = 0;  // more than a buffer's length late
  double MostLateMs = 0;
  int CountMismatches = 0;
  long long FewestRendered = 0;
  double CpuMsPerAudioSecond = 0;  // NAN when the trial gave up before all pipelines ran
  long long Buffers = 0;
  double BuildSeconds = 0;
  double StartSeconds = 0;
  double StopSeconds = 0;
};

// N pipelines appsrc -> fakesink sync=true played `seconds` in the program's
// process; false with `error` set when the program failed.
bool RunGstRealtimeTrial(const std::string& program, int pipelines, double seconds, GstRealtimeResult& result,
                         std::string& error);
