// Force-included into the WASI builds. The wasm32 C++ runtime is built
// without threads and so has no std::mutex or its locks; a WASI program
// runs on one thread, where a lock that does nothing is exact.
#ifndef QUAVEN_WASI_MUTEX_H_
#define QUAVEN_WASI_MUTEX_H_
#ifdef __cplusplus
#include <mutex>
#ifdef _LIBCPP_HAS_NO_THREADS
namespace std {
class mutex {
 public:
  constexpr mutex() noexcept = default;
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;
  void lock() {}
  bool try_lock() { return true; }
  void unlock() {}
};
template <class M>
class lock_guard {
 public:
  explicit lock_guard(M& m) : m_(m) { m_.lock(); }
  ~lock_guard() { m_.unlock(); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;

 private:
  M& m_;
};
template <class M>
class unique_lock {
 public:
  explicit unique_lock(M& m) : m_(m) { lock(); }
  ~unique_lock() {
    if (owns_) m_.unlock();
  }
  unique_lock(const unique_lock&) = delete;
  unique_lock& operator=(const unique_lock&) = delete;
  void lock() {
    m_.lock();
    owns_ = true;
  }
  void unlock() {
    m_.unlock();
    owns_ = false;
  }

 private:
  M& m_;
  bool owns_ = false;
};
}  // namespace std
#endif  // _LIBCPP_HAS_NO_THREADS
#endif  // __cplusplus
#endif  // QUAVEN_WASI_MUTEX_H_
