// One view of an open file, with a read position of its own, through which
// libsndfile reads it (its virtual I/O): several views of one file read on
// different threads without moving each other's position, as they read
// with pread only.
//
// Whoever owns the view reads through it on one thread at a time; the view
// outlives the libsndfile handle that reads through it.
#pragma once

#include <sndfile.h>

#include <memory>
#include <string>

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

// Why libsndfile could not open the last file, without its closing stop.
std::string SndfileReason();

class SoundFileView {
 public:
  // `file` stays open, and owned by the caller, while the view is used.
  explicit SoundFileView(int file) : File(file) {}
  SoundFileView(const SoundFileView&) = delete;
  SoundFileView& operator=(const SoundFileView&) = delete;

  // libsndfile reading the file from its start, `info` filled from its
  // header; none when libsndfile cannot read it (sf_strerror(nullptr) then
  // says why).
  SndfileHandle Open(SF_INFO& info);

 private:
  static sf_count_t Length(void* view);
  static sf_count_t Seek(sf_count_t offset, int whence, void* view);
  static sf_count_t Read(void* into, sf_count_t bytes, void* view);
  static sf_count_t Write(const void* from, sf_count_t bytes, void* view);
  static sf_count_t Tell(void* view);

  const int File;
  sf_count_t Position = 0;
};
