// Memory for the program's buffers, taken from the C library's heap: a request that cannot be met
// returns no memory, never throws and never ends the process. The C++ runtime's new, even its
// nothrow form, raises an exception inside and may call std::terminate when it has no room left
// for that exception; these calls do not go through it.

#ifndef WFCONV_PLATFORM_HEAP_BLOCK_H_
#define WFCONV_PLATFORM_HEAP_BLOCK_H_

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace wfconv {

// Gives a block taken by take_heap_array or take_heap_object back to the heap.
struct HeapRelease {
  void operator()(void* block) const { std::free(block); }
};

// The owner of an array of trivial elements from the heap; empty when the memory could not be had.
template <typename T>
using HeapArray = std::unique_ptr<T[], HeapRelease>;

// The owner of one trivially destructible object from the heap.
template <typename T>
using HeapObject = std::unique_ptr<T, HeapRelease>;

// Takes room for count elements, left uninitialised. Empty when the heap cannot give it (or the
// size overflows).
template <typename T>
HeapArray<T> take_heap_array(std::size_t count) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                "a heap array holds plain bytes");
  if (count > static_cast<std::size_t>(-1) / sizeof(T)) return HeapArray<T>();
  return HeapArray<T>(static_cast<T*>(std::malloc(count * sizeof(T) + (count == 0 ? 1 : 0))));
}

// Takes room for one T and value-initialises it there. Empty when the heap cannot give it.
template <typename T>
HeapObject<T> take_heap_object() {
  static_assert(std::is_trivially_destructible_v<T> && std::is_nothrow_default_constructible_v<T>,
                "a heap object is released without its destructor");
  void* room = std::malloc(sizeof(T));
  if (room == nullptr) return HeapObject<T>();
  return HeapObject<T>(::new (room) T());
}

}  // namespace wfconv

#endif  // WFCONV_PLATFORM_HEAP_BLOCK_H_
