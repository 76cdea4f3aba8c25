// The media type a renderer's input pin was connected with: a private copy
// whose format block is task memory, and copies of it handed to callers.
//
// Not thread-safe by itself: its owner (the input pin) guards it with the
// filter's lock. Owns its format block and one reference on pUnk.
#pragma once

#include "platform.h"

namespace standin {

class ConnectionType {
 public:
  ConnectionType() = default;
  ~ConnectionType() { Clear(); }
  ConnectionType(const ConnectionType&) = delete;
  ConnectionType& operator=(const ConnectionType&) = delete;

  // Takes a copy of `type`; E_OUTOFMEMORY leaves the held type as it was.
  HRESULT Assign(const AM_MEDIA_TYPE& type);
  void Clear();
  bool Empty() const { return !held_; }
  const AM_MEDIA_TYPE& Type() const { return type_; }

  // Writes a copy into `target`, which owns nothing yet: the format block in
  // new task memory, pUnk counted. Empty writes a zeroed record.
  HRESULT CopyTo(AM_MEDIA_TYPE* target) const;

 private:
  bool held_ = false;
  AM_MEDIA_TYPE type_{};
};

// Whether a record can be copied at all: a format block of cbFormat bytes
// where it claims one.
bool IsWellFormedType(const AM_MEDIA_TYPE& type);

// Copies `source` into `target`, which owns nothing yet; the format block in
// new task memory and pUnk counted.
HRESULT CopyTypeRecord(const AM_MEDIA_TYPE& source, AM_MEDIA_TYPE* target);

// Frees what a record owns (its format block and pUnk reference) and zeroes it.
void FreeTypeRecord(AM_MEDIA_TYPE* type);

}  // namespace standin
