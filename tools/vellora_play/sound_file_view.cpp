/*
 * Lets libsndfile read a sound file through an already open descriptor. sf_open_virtual gets a
 * table of static callbacks, and each callback recovers the SoundFileView from the user pointer.
 * The view keeps its own position, and reads go through pread at that position. Writes report zero
 * bytes.
 */
#include "tools/vellora_play/sound_file_view.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

static_assert(sizeof(off_t) >= 8, "files past 2 GB need a 64-bit off_t");

namespace {

SoundFileView& ViewOf(void* view) { return *static_cast<SoundFileView*>(view); }

}  // namespace

std::string SndfileReason() {
  // Passing nullptr gives the error not tied to a handle; trailing periods and newlines are
  // trimmed so the reason fits inside a message.
  std::string reason = sf_strerror(nullptr);
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) {
    reason.pop_back();
  }
  return reason;
}

SndfileHandle SoundFileView::Open(SF_INFO& info) {
  // The view is the user pointer, so it must outlive the returned handle.
  static SF_VIRTUAL_IO calls{&Length, &Seek, &Read, &Write, &Tell};
  // Reset so that a second Open reads from the start again.
  Position = 0;
  info = SF_INFO{};
  return SndfileHandle(sf_open_virtual(&calls, SFM_READ, &info, this));
}

sf_count_t SoundFileView::Length(void* view) {
  struct stat status {};
  // -1 on failure, which Seek then treats as an invalid base.
  return ::fstat(ViewOf(view).File, &status) == 0 ? status.st_size : -1;
}

sf_count_t SoundFileView::Seek(sf_count_t offset, int whence, void* view) {
  SoundFileView& self = ViewOf(view);
  sf_count_t from = 0;
  if (whence == SEEK_CUR) {
    from = self.Position;
  } else if (whence == SEEK_END) {
    from = Length(view);
  }
  // For example, Seek(-10, SEEK_SET) fails and leaves Position unchanged.
  if (from < 0 || from + offset < 0) {
    return -1;
  }
  self.Position = from + offset;
  return self.Position;
}

// Reads through interruptions and short reads, up to the file's end.
sf_count_t SoundFileView::Read(void* into, sf_count_t bytes, void* view) {
  SoundFileView& self = ViewOf(view);
  sf_count_t done = 0;
  while (done < bytes) {
    const ssize_t got = ::pread(self.File, static_cast<char*>(into) + done, static_cast<size_t>(bytes - done),
                                static_cast<off_t>(self.Position + done));
    if (got > 0) {
      done += got;
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      // A zero read is the file's end; other errors also stop, and the bytes read so far are
      // returned.
      break;
    }
  }
  self.Position += done;
  return done;
}

sf_count_t SoundFileView::Write(const void* /*from*/, sf_count_t /*bytes*/, void* /*view*/) { return 0; }

sf_count_t SoundFileView::Tell(void* view) { return ViewOf(view).Position; }
