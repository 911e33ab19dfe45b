// How the priority queues order their elements: by CompareTo (negative, zero, positive for
// less, equal, greater), on the element itself or, for pointer-like elements (records held
// by shared_ptr), on what it points at; plain values without CompareTo use operator<.
#pragma once

#include <concepts>
#include <type_traits>

namespace Collections {

template <class T>
concept HasCompareTo = requires(const T& a, const T& b) {
  { a.CompareTo(b) } -> std::convertible_to<int>;
};

template <class T>
concept PointsToCompareTo = requires(const T& a) {
  requires HasCompareTo<std::remove_cvref_t<decltype(*a)>>;
};

// Elements that can be absent (pointers, shared_ptr, std::function) are refused when null.
template <class T>
concept Nullable = requires(const T& a) {
  { a == nullptr } -> std::convertible_to<bool>;
};

template <class T>
struct DefaultComparer {
  int operator()(const T& a, const T& b) const {
    if constexpr (HasCompareTo<T>) {
      return a.CompareTo(b);
    } else if constexpr (PointsToCompareTo<T>) {
      return a->CompareTo(*b);
    } else {
      return a < b ? -1 : (b < a ? 1 : 0);
    }
  }
};

template <class T>
bool IsNull(const T& item) {
  if constexpr (Nullable<T>) {
    return item == nullptr;
  } else {
    return false;
  }
}

}  // namespace Collections
