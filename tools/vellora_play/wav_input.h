// An 8000 Hz mono 16-bit PCM WAV file (the only format the Vellora filter
// streams) opened for playing: its header is checked when it is opened, from
// the few chunks that it takes, and its audio is read as it plays, a buffer
// at a time, so that the file's size never decides the memory used.
//
// The main thread opens it before any graph is built; the streams then share
// it, each reading from its own position on its own thread (the filter's
// worker or the stream's producer): Read is safe on several threads at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

class WavInput {
 public:
  // The file at `path` opened and checked; none, with `error` set (a sentence
  // naming the file and what is wrong with it), for a file that cannot be
  // read, is not a regular file (a FIFO, a device, a folder) or has another
  // format. It never waits for a writer.
  static std::unique_ptr<WavInput> Open(const std::string& path, std::string& error);
  ~WavInput();
  WavInput(const WavInput&) = delete;
  WavInput& operator=(const WavInput&) = delete;

  // Copies the audio from `offset` bytes into the data (even) to `into`, up
  // to `bytes` (even) bytes, and returns how many it copied: fewer at the end
  // of the audio, or where the file can no longer be read. Allocates nothing.
  long Read(long long offset, unsigned char* into, long bytes) const;
  // The audio's length in bytes, as far as the file holds it.
  long long AudioBytes() const { return DataBytes; }
  // Whether `path` names this very file (by another name too).
  bool IsFile(const std::string& path) const;

 private:
  explicit WavInput(int file) : File(file) {}

  bool CheckHeader(const std::string& path, long long fileBytes, std::string& error);

  const int File;
  dev_t Device = 0;
  ino_t Inode = 0;
  long long DataStart = 0;
  long long DataBytes = 0;
};
