// The locks that the program's threads share, marked so that clang checks at compile time that
// every field said to be guarded by a capability (a mutex, or the pool's commit turn) is touched
// only with it held, and that no function that takes a mutex is called with it held
// (WFCONV_REQUIRES(!mutex); -Wthread-safety). Other compilers ignore the marks. The marks carry
// the project's prefix because the bare names (GUARDED_BY, REQUIRES, RELEASE...) are common
// enough that another library's header, or a build's -D flag, may define them with another
// meaning in the same translation unit.

#ifndef WFCONV_POOL_THREAD_SYNC_H_
#define WFCONV_POOL_THREAD_SYNC_H_

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define WFCONV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define WFCONV_THREAD_ANNOTATION(x)
#endif

#define WFCONV_CAPABILITY(x) WFCONV_THREAD_ANNOTATION(capability(x))
#define WFCONV_SCOPED_CAPABILITY WFCONV_THREAD_ANNOTATION(scoped_lockable)
#define WFCONV_GUARDED_BY(x) WFCONV_THREAD_ANNOTATION(guarded_by(x))
#define WFCONV_PT_GUARDED_BY(x) WFCONV_THREAD_ANNOTATION(pt_guarded_by(x))
#define WFCONV_REQUIRES(...) WFCONV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define WFCONV_ACQUIRE(...) WFCONV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define WFCONV_RELEASE(...) WFCONV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define WFCONV_ASSERT_CAPABILITY(x) WFCONV_THREAD_ANNOTATION(assert_capability(x))
// Only for a thread's entry, which holds nothing, calling what requires that it holds nothing.
#define WFCONV_NO_THREAD_SAFETY_ANALYSIS WFCONV_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace wfconv {

// A mutex the analysis knows. Locking never fails here: std::mutex::lock throws only on misuse.
class WFCONV_CAPABILITY("mutex") Mutex {
 public:
  void lock() WFCONV_ACQUIRE() { mutex.lock(); }
  void unlock() WFCONV_RELEASE() { mutex.unlock(); }
  // For WFCONV_REQUIRES(!mutex): the negative capability, that the caller does not hold it.
  const Mutex& operator!() const { return *this; }

 private:
  friend class CondVar;
  std::mutex mutex;
};

// Holds a Mutex for its scope.
class WFCONV_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* held) WFCONV_ACQUIRE(held) : mutex(held) { mutex->lock(); }
  ~MutexLock() WFCONV_RELEASE() { mutex->unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mutex;
};

// A condition that waiters wait on holding one and the same Mutex: wait() releases it while
// asleep and holds it again when it returns. Callers loop on their own predicate.
class CondVar {
 public:
  void wait(Mutex* held) WFCONV_REQUIRES(held) {
    std::unique_lock<std::mutex> lock(held->mutex, std::adopt_lock);
    condition.wait(lock);
    lock.release();
  }
  void signal() { condition.notify_one(); }
  void signal_all() { condition.notify_all(); }

 private:
  std::condition_variable condition;
};

// Tells the core that this thread is spinning on a value another core will store, so that it
// spends less power and hands the store over sooner. A hint only: nothing on other processors.
inline void pause_while_spinning() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

}  // namespace wfconv

#endif  // WFCONV_POOL_THREAD_SYNC_H_
