/* The result lines that vellora-bench-gst prints and vellora-bench reads
 * back: one format each, good for printf and for sscanf alike (%lf prints a
 * double as %f does). */
#ifndef VELLORA_BENCH_GST_RESULTS_H
#define VELLORA_BENCH_GST_RESULTS_H

/* Before the version ("1.22.0"), once the elements the rows need are found. */
#define GST_VERSION_RESULT "gst version: GStreamer "

/* Unpaced: ns per buffer over the buffers counted. */
#define GST_UNPACED_RESULT "gst unpaced: %lf ns per buffer over %lld buffers\n"

/* Real time: pipelines, passed (0 or 1), pipelines run, late buffers (more
 * than a buffer's length after their time), the latest buffer's lateness
 * (ms), pipelines with a wrong count of buffers, the fewest any rendered,
 * CPU ms per second of audio per pipeline (negative when the trial gave up
 * before all ran), buffers rendered over the measured window, seconds to
 * build, to start, to stop. */
#define GST_REALTIME_RESULT                                                                          \
  "gst realtime: pipelines %d passed %d running %d late %lld most-late-ms %lf mismatches %d fewest " \
  "%lld cpu-ms %lf buffers %lld build %lf start %lf stop %lf\n"

#endif
