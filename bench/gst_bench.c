/* vellora-bench-gst: the same work done by GStreamer, the peer a Linux user
 * would pick instead, for vellora-bench's comparison rows. vellora-bench
 * runs it once per row and repetition and reads back its result line
 * (bench/gst_results.h).
 *
 *   vellora-bench-gst unpaced need-data|callbacks WARMUP BUFFERS
 *     appsrc -> fakesink sync=false, fed through appsrc's need-data signal
 *     or through gst_app_src_set_callbacks: each request pushes one 720-byte
 *     buffer (8000 Hz mono 16-bit, 45 ms) filled by the bench's fill routine
 *     (bench/ramp_fill.h). Timed from the request of buffer WARMUP to that
 *     of buffer WARMUP + BUFFERS: with nothing queued between them, a
 *     request comes when the sink has taken the buffer before it.
 *   vellora-bench-gst version
 *     GStreamer's version, once appsrc and fakesink are found.
 *   vellora-bench-gst realtime PIPELINES SECONDS
 *     PIPELINES pipelines appsrc (live) -> fakesink sync=true in this
 *     process, fed alike through gst_app_src_set_callbacks, started one
 *     after another and played SECONDS after the last started, then
 *     stopped; the same pass rule as vellora-bench's real-time trials.
 *
 * Exit status: 0 with a result line, 2 for a wrong command line, 3 when
 * GStreamer lacks an element the rows need, 1 when a pipeline fails. */
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <math.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include "bench/gst_results.h"
#include "bench/ramp_fill.h"

#define BUFFER_BYTES 720
#define BUFFER_NS (45 * GST_MSECOND)

/* RampFill's call counter: every buffer starts its ramp from it. */
static atomic_llong fill_calls;

static double now_seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static double cpu_seconds(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
         (double)usage.ru_stime.tv_usec / 1e6;
}

/* One pipeline's feed. Its counters are written on the pipeline's
 * streaming thread and read by the main thread while it plays. */
typedef struct {
  GstElement* pipeline;
  GstAppSrc* source;
  guint64 pushed;
  /* unpaced */
  guint64 first_timed;
  guint64 last_timed;
  double timed_from;
  double timed_to;
  /* real time */
  atomic_llong rendered;
  atomic_llong late;
  atomic_llong most_late_ns;
  double run_at;
} Feed;

/* The application's side of a request: a fresh buffer, filled, stamped to
 * start where the previous one ended, and pushed. */
static void push_one(Feed* feed) {
  GstBuffer* buffer = gst_buffer_new_allocate(NULL, BUFFER_BYTES, NULL);
  GstMapInfo map;
  if (buffer == NULL || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    g_error("cannot allocate a buffer");
  }
  RampWrite(map.data, (long)map.size,
            (unsigned short)atomic_fetch_add_explicit(&fill_calls, 1, memory_order_relaxed));
  gst_buffer_unmap(buffer, &map);
  GST_BUFFER_PTS(buffer) = feed->pushed * BUFFER_NS;
  GST_BUFFER_DURATION(buffer) = BUFFER_NS;
  ++feed->pushed;
  gst_app_src_push_buffer(feed->source, buffer);
}

static void unpaced_request(GstAppSrc* source, guint length, gpointer data) {
  Feed* feed = data;
  (void)length;
  if (feed->pushed == feed->first_timed) {
    feed->timed_from = now_seconds();
  }
  if (feed->pushed == feed->last_timed) {
    feed->timed_to = now_seconds();
    gst_app_src_end_of_stream(source);
    return;
  }
  push_one(feed);
}

static void unpaced_signal(GstElement* source, guint length, gpointer data) {
  unpaced_request(GST_APP_SRC(source), length, data);
}

/* A request means the sink has rendered the buffer before it (nothing is
 * queued between them), so its lateness is the clock's now against that
 * buffer's time. */
static void realtime_request(GstAppSrc* source, guint length, gpointer data) {
  Feed* feed = data;
  (void)length;
  if (feed->pushed > 0) {
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(source));
    if (clock != NULL) {
      const GstClockTime due = gst_element_get_base_time(GST_ELEMENT(source)) + (feed->pushed - 1) * BUFFER_NS;
      const long long lateness = (long long)GST_CLOCK_DIFF(due, gst_clock_get_time(clock));
      gst_object_unref(clock);
      if (lateness > (long long)BUFFER_NS) {
        atomic_fetch_add_explicit(&feed->late, 1, memory_order_relaxed);
      }
      if (lateness > atomic_load_explicit(&feed->most_late_ns, memory_order_relaxed)) {
        atomic_store_explicit(&feed->most_late_ns, lateness, memory_order_relaxed);
      }
    }
    atomic_fetch_add_explicit(&feed->rendered, 1, memory_order_relaxed);
  }
  push_one(feed);
}

static GstElement* make_element(const char* factory) {
  GstElement* element = gst_element_factory_make(factory, NULL);
  if (element == NULL) {
    fprintf(stderr, "vellora-bench-gst: GStreamer has no %s element (%s)\n", factory,
            strcmp(factory, "appsrc") == 0 ? "gstreamer1.0-plugins-base" : "libgstreamer1.0-0");
    exit(3);
  }
  return element;
}

/* appsrc (8000 Hz mono 16-bit, in time) -> fakesink. */
static void build_pipeline(Feed* feed, gboolean live) {
  GstElement* source = make_element("appsrc");
  GstElement* sink = make_element("fakesink");
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 8000,
                                      "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", NULL);
  g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, "is-live", live, NULL);
  gst_caps_unref(caps);
  g_object_set(sink, "sync", live, NULL);
  feed->pipeline = gst_pipeline_new(NULL);
  gst_bin_add_many(GST_BIN(feed->pipeline), source, sink, NULL);
  if (!gst_element_link(source, sink)) {
    fprintf(stderr, "vellora-bench-gst: cannot link appsrc to fakesink\n");
    exit(1);
  }
  feed->source = GST_APP_SRC(source);
}

/* The first error on the pipeline's bus, printed; FALSE when there is one. */
static gboolean pipeline_sound(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  gst_object_unref(bus);
  if (message == NULL) {
    return TRUE;
  }
  GError* error = NULL;
  gst_message_parse_error(message, &error, NULL);
  fprintf(stderr, "vellora-bench-gst: %s\n", error != NULL ? error->message : "a pipeline failed");
  g_clear_error(&error);
  gst_message_unref(message);
  return FALSE;
}

static int run_unpaced(gboolean through_signal, long long warmup, long long buffers) {
  Feed feed = {0};
  build_pipeline(&feed, FALSE);
  feed.first_timed = (guint64)warmup;
  feed.last_timed = (guint64)(warmup + buffers);
  if (through_signal) {
    g_signal_connect(feed.source, "need-data", G_CALLBACK(unpaced_signal), &feed);
  } else {
    GstAppSrcCallbacks callbacks = {0};
    callbacks.need_data = unpaced_request;
    gst_app_src_set_callbacks(feed.source, &callbacks, &feed, NULL);
  }
  gst_element_set_state(feed.pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(feed.pipeline);
  GstMessage* end = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
  const gboolean ended = GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
  gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(feed.pipeline, GST_STATE_NULL);
  const gboolean sound = ended && pipeline_sound(feed.pipeline);
  gst_object_unref(feed.pipeline);
  if (!sound) {
    fprintf(stderr, "vellora-bench-gst: the unpaced pipeline failed\n");
    return 1;
  }
  printf(GST_UNPACED_RESULT, (feed.timed_to - feed.timed_from) * 1e9 / (double)buffers, buffers);
  return 0;
}

/* The real-time trial, as vellora-bench runs its own (bench/scale.cpp). */
typedef struct {
  int count;
  int running;
  long long late;
  double most_late_ms;
  int mismatches;
  long long fewest;
  double cpu_ms;
  long long buffers;
  double build;
  double start;
  double stop;
} Trial;

static long long total_late(Feed* feeds, int count) {
  long long late = 0;
  for (int at = 0; at < count; ++at) {
    late += atomic_load_explicit(&feeds[at].late, memory_order_relaxed);
  }
  return late;
}

static long long total_rendered(Feed* feeds, int count) {
  long long rendered = 0;
  for (int at = 0; at < count; ++at) {
    rendered += atomic_load_explicit(&feeds[at].rendered, memory_order_relaxed);
  }
  return rendered;
}

/* The buffers a pipeline renders between PLAYING and NULL: the first at
 * once, then one every buffer's length. */
static long long expected_buffers(double running) { return (long long)floor(running / 0.045) + 1; }

/* Starts the pipelines one after the other and gives up at the first late
 * buffer (looking every 32). Returns how many it started. */
static int start_all(Feed* feeds, int count) {
  for (int at = 0; at < count; ++at) {
    feeds[at].run_at = now_seconds();
    if (gst_element_set_state(feeds[at].pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      fprintf(stderr, "vellora-bench-gst: a pipeline would not play\n");
      exit(1);
    }
    if ((at + 1) % 32 == 0 && total_late(feeds, at + 1) > 0) {
      return at + 1;
    }
  }
  return count;
}

static void play_until(Feed* feeds, int count, double until) {
  while (now_seconds() + 0.25 < until && total_late(feeds, count) == 0) {
    g_usleep(250000);
  }
  const double left = until - now_seconds();
  if (left > 0 && total_late(feeds, count) == 0) {
    g_usleep((gulong)(left * 1e6));
  }
}

static void judge(Feed* feed, double stopped_at, double seconds, Trial* trial) {
  const long long rendered = atomic_load_explicit(&feed->rendered, memory_order_relaxed);
  const double most_late_ms = (double)atomic_load_explicit(&feed->most_late_ns, memory_order_relaxed) / 1e6;
  const long long expected = expected_buffers(stopped_at - feed->run_at);
  trial->late += atomic_load_explicit(&feed->late, memory_order_relaxed);
  trial->most_late_ms = most_late_ms > trial->most_late_ms ? most_late_ms : trial->most_late_ms;
  /* One either way: the stop may come just as a buffer falls due. */
  if (llabs(rendered - expected) > 1 || rendered < expected_buffers(seconds)) {
    ++trial->mismatches;
  }
  if (trial->fewest == 0 || rendered < trial->fewest) {
    trial->fewest = rendered;
  }
}

static int run_realtime(int count, double seconds) {
  Trial trial = {0};
  trial.count = count;
  Feed* feeds = g_new0(Feed, count);
  const double building = now_seconds();
  GstAppSrcCallbacks callbacks = {0};
  callbacks.need_data = realtime_request;
  for (int at = 0; at < count; ++at) {
    build_pipeline(&feeds[at], TRUE);
    gst_app_src_set_callbacks(feeds[at].source, &callbacks, &feeds[at], NULL);
  }
  const double starting = now_seconds();
  trial.running = start_all(feeds, count);
  const double window_from = now_seconds();
  const double cpu_from = cpu_seconds();
  const long long rendered_from = total_rendered(feeds, trial.running);
  if (trial.running == count) {
    play_until(feeds, count, feeds[count - 1].run_at + seconds);
  }
  const double window_to = now_seconds();
  const double cpu_to = cpu_seconds();
  trial.buffers = total_rendered(feeds, trial.running) - rendered_from;
  trial.build = starting - building;
  trial.start = window_from - starting;
  gboolean sound = TRUE;
  for (int at = 0; at < trial.running; ++at) {
    const double stopped_at = now_seconds();
    gst_element_set_state(feeds[at].pipeline, GST_STATE_NULL);
    judge(&feeds[at], stopped_at, seconds, &trial);
    sound = pipeline_sound(feeds[at].pipeline) && sound;
  }
  trial.stop = now_seconds() - window_to;
  for (int at = 0; at < count; ++at) {
    gst_element_set_state(feeds[at].pipeline, GST_STATE_NULL);
    gst_object_unref(feeds[at].pipeline);
  }
  g_free(feeds);
  /* Only a trial that played its full time measures the steady state. */
  trial.cpu_ms =
      trial.running == count ? (cpu_to - cpu_from) * 1000 / ((window_to - window_from) * (double)count) : -1;
  const int passed = sound && trial.running == count && trial.late == 0 && trial.mismatches == 0;
  printf(GST_REALTIME_RESULT, trial.count, passed, trial.running, trial.late, trial.most_late_ms, trial.mismatches,
         trial.fewest, trial.cpu_ms, trial.buffers, trial.build, trial.start, trial.stop);
  return 0;
}

/* Every pipeline's bus holds a descriptor or two: thousands of pipelines
 * need the process's whole allowance. */
static void raise_descriptor_limit(void) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

static int print_version(void) {
  gst_object_unref(make_element("appsrc"));
  gst_object_unref(make_element("fakesink"));
  guint major, minor, micro, nano;
  gst_version(&major, &minor, &micro, &nano);
  char version[64];
  snprintf(version, sizeof(version), "%u.%u.%u", major, minor, micro);
  printf(GST_VERSION_RESULT "%s\n", version);
  return 0;
}

static int usage(void) {
  fprintf(stderr,
          "usage: vellora-bench-gst version\n"
          "       vellora-bench-gst unpaced need-data|callbacks WARMUP BUFFERS\n"
          "       vellora-bench-gst realtime PIPELINES SECONDS\n");
  return 2;
}

int main(int argc, char** argv) {
  gst_init(NULL, NULL);
  if (argc == 2 && strcmp(argv[1], "version") == 0) {
    return print_version();
  }
  if (argc == 5 && strcmp(argv[1], "unpaced") == 0) {
    const gboolean through_signal = strcmp(argv[2], "need-data") == 0;
    const long long warmup = atoll(argv[3]);
    const long long buffers = atoll(argv[4]);
    if ((!through_signal && strcmp(argv[2], "callbacks") != 0) || warmup < 0 || buffers <= 0) {
      return usage();
    }
    return run_unpaced(through_signal, warmup, buffers);
  }
  if (argc == 4 && strcmp(argv[1], "realtime") == 0) {
    const int count = atoi(argv[2]);
    const double seconds = atof(argv[3]);
    if (count <= 0 || seconds <= 0) {
      return usage();
    }
    raise_descriptor_limit();
    return run_realtime(count, seconds);
  }
  return usage();
}
