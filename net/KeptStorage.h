// ClearKeepingWhatIsUsed: empties a vector that is refilled round after round (queued events,
// fetched messages), keeping its storage while the rounds use it and giving back the storage
// of a burst once a round fills less than a quarter of it. Storage up to `kept` elements is
// always kept: a steady trickle never allocates.
//
// Header-only: the socket layer and the session both clear such vectors.
#pragma once

#include <cstddef>
#include <vector>

namespace Net {

template <class T>
void ClearKeepingWhatIsUsed(std::vector<T>& v, size_t kept) {
  if (v.capacity() > kept && v.size() < v.capacity() / 4) {
    std::vector<T>().swap(v);
  } else {
    v.clear();
  }
}

}  // namespace Net
