// Force-included into the WASI builds. The wasm32 C++ runtime is built
// without threads and so has no std::mutex; a WASI program runs on one
// thread, where a lock that does nothing is exact.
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
}  // namespace std
#endif  // _LIBCPP_HAS_NO_THREADS
#endif  // __cplusplus
#endif  // QUAVEN_WASI_MUTEX_H_
