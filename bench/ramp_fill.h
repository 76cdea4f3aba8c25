/* The work of the bench's fill callback on one buffer, shared by the C++
 * bench (RampFill) and the GStreamer program (bench/gst_bench.c), so that
 * both fill their buffers alike: every byte written, a rising 16-bit ramp
 * (little-endian) that starts at `value` and steps by 37. */
#ifndef VELLORA_BENCH_RAMP_FILL_H
#define VELLORA_BENCH_RAMP_FILL_H

static inline void RampWrite(unsigned char* buffer, long bytes, unsigned short value) {
  long at;
  for (at = 0; at + 1 < bytes; at += 2) {
    buffer[at] = (unsigned char)value;
    buffer[at + 1] = (unsigned char)(value >> 8);
    value = (unsigned short)(value + 37);
  }
}

#endif
