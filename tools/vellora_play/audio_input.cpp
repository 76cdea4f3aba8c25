/*
 * Opens and checks the --input file and describes it. Open refuses non-regular paths with stat,
 * opens the file without blocking, checks again with fstat on the descriptor, records its device
 * and inode, and has libsndfile read the header into Info; the descriptor is kept for the readers.
 * The naming helpers build readable names from libsndfile's format bits, falling back to
 * libsndfile's own name. IsPlayedAsItIs compares Info with the target format, and Conversion and
 * Summary build the lines the program prints.
 */
#include "tools/vellora_play/audio_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/vellora_play/sound_file_view.h"

namespace {

// Every open failure is phrased as "cannot read PATH: REASON".
std::string CannotRead(const std::string& path, const std::string& reason) { return "cannot read " + path + ": " + reason; }

// libsndfile's own name for a format or encoding (SFC_GET_FORMAT_INFO).
std::string SndfileName(int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  // Asks libsndfile with no open file; when it fails or gives no name, the result is the number,
  // as "format N".
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) != 0 || info.name == nullptr) {
    return "format " + std::to_string(format);
  }
  return info.name;
}

std::string ContainerName(int major) {
  switch (major) {
    case SF_FORMAT_WAV:
      return "WAV";
    case SF_FORMAT_WAVEX:
      return "WAV (extensible)";
    case SF_FORMAT_AIFF:
      return "AIFF";
    case SF_FORMAT_FLAC:
      return "FLAC";
    case SF_FORMAT_OGG:
      return "Ogg";
    default:
      return SndfileName(major);
  }
}

// The bits of an integer PCM encoding, 0 for any other.
int PcmBits(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
      return 32;
    default:
      return 0;
  }
}

std::string EncodingName(int subtype) {
  if (const int bits = PcmBits(subtype); bits != 0) {
    return std::to_string(bits) + "-bit PCM";
  }
  switch (subtype) {
    case SF_FORMAT_FLOAT:
      return "32-bit float";
    case SF_FORMAT_DOUBLE:
      return "64-bit float";
    case SF_FORMAT_VORBIS:
      return "Vorbis";
    case SF_FORMAT_OPUS:
      return "Opus";
    default:
      return SndfileName(subtype);
  }
}

std::string ChannelsName(int channels) {
  // Other counts read as, for example, "6-channel".
  return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + "-channel";
}

// "16-bit PCM WAV", "24-bit FLAC", "Ogg Vorbis".
std::string FormatName(int format) {
  // The format value packs the container in its type bits and the encoding in its subtype bits.
  const int major = format & SF_FORMAT_TYPEMASK;
  const int subtype = format & SF_FORMAT_SUBMASK;
  // FLAC with a PCM encoding reads "24-bit FLAC" rather than "24-bit PCM FLAC"; FLAC with any
  // other encoding takes the general form.
  if (major == SF_FORMAT_FLAC && PcmBits(subtype) != 0) {
    return std::to_string(PcmBits(subtype)) + "-bit FLAC";
  }
  if (major == SF_FORMAT_OGG) {
    return "Ogg " + EncodingName(subtype);
  }
  // For example, WAV with 16-bit PCM reads "16-bit PCM WAV".
  return EncodingName(subtype) + " " + ContainerName(major);
}

}  // namespace

std::unique_ptr<AudioInput> AudioInput::Open(const std::string& path, const StreamFormat& target,
                                             std::string& error) {
  // Special files are refused before they are opened: opening a FIFO waits
  // for a writer, and a device never ends. The open itself does not wait
  // either, should a FIFO take the file's place meanwhile.
  struct stat status {};
  // A stat failure is not reported here; open then fails and reports errno's reason.
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    error = CannotRead(path, "not a regular file");
    return nullptr;
  }
  // O_NONBLOCK keeps the open from waiting on a FIFO; O_CLOEXEC keeps the descriptor out of child
  // processes.
  const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) {
    error = CannotRead(path, std::strerror(errno));
    return nullptr;
  }
  // The object owns the descriptor from here on, so each early return below closes it through the
  // destructor.
  std::unique_ptr<AudioInput> input(new AudioInput(file, path, target));
  if (::fstat(file, &status) != 0) {
    error = CannotRead(path, std::strerror(errno));
    return nullptr;
  }
  // Checks the opened descriptor itself, which covers a path replaced between the stat and the
  // open.
  if (!S_ISREG(status.st_mode)) {
    error = CannotRead(path, "not a regular file");
    return nullptr;
  }
  // Device and inode let IsFile recognise the same file under any path.
  input->Device = status.st_dev;
  input->Inode = status.st_ino;
  // This view only reads the header; each reader opens its own view on the same descriptor.
  SoundFileView view(file);
  if (!view.Open(input->Info)) {
    error = CannotRead(path, SndfileReason());
    return nullptr;
  }
  return input;
}

AudioInput::~AudioInput() { ::close(File); }

bool AudioInput::IsFile(const std::string& path) const {
  struct stat status {};
  // A path that does not exist is not this file.
  return ::stat(path.c_str(), &status) == 0 && status.st_dev == Device && status.st_ino == Inode;
}

std::string AudioInput::Description() const {
  return std::to_string(Info.samplerate) + " Hz " + ChannelsName(Info.channels) + " " + FormatName(Info.format);
}

bool AudioInput::IsPlayedAsItIs() const {
  // All four must hold: a 44100 Hz file for an 8000 Hz target is converted, and a float target
  // always converts.
  return Info.samplerate == Played.Rate && Info.channels == Played.Channels && !Played.Float &&
         (Info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
}

std::string AudioInput::Conversion() const {
  return Description() + (IsPlayedAsItIs() ? ", played as it is" : " converted to " + Played.Describe());
}

double AudioInput::Seconds() const {
  // A zero rate gives 0 seconds instead of a division by zero.
  return Info.samplerate > 0 ? static_cast<double>(Info.frames) / Info.samplerate : 0;
}

std::string AudioInput::Summary(double playedSeconds) const {
  // Compared as they are shown, to the millisecond.
  const long long input = std::llround(Seconds() * 1000);
  // Rounded to milliseconds, so the comparison matches the three decimals printed: 1.2004 s and
  // 1.2 s both become 1200, which shows the plain length with no silence.
  const long long played = std::llround(playedSeconds * 1000);
  char length[96];
  if (input > played) {
    std::snprintf(length, sizeof(length), "the first %.3f s of %.3f s of ", played / 1000.0, input / 1000.0);
  } else {
    std::snprintf(length, sizeof(length), "%.3f s of ", input / 1000.0);
  }
  char silence[64] = "";
  if (input < played) {
    std::snprintf(silence, sizeof(silence), "; silence for the last %.3f s", (played - input) / 1000.0);
  }
  // The silence part stays empty unless the run played longer than the file.
  return length + Conversion() + silence;
}
