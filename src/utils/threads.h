// Worker threads where there are threads. A WebAssembly (WASI) build runs on
// one thread: kHasThreads is false there, every caller then does its work
// itself, and the stand-ins below exist only so that the callers compile.
#ifndef QUAVEN_UTILS_THREADS_H_
#define QUAVEN_UTILS_THREADS_H_

#include <mutex>

#ifdef __wasi__
#include <cstdlib>
#else
#include <pthread.h>

#include <condition_variable>
#include <csignal>
#include <thread>
#endif

namespace quaven {

#ifdef __wasi__
inline constexpr bool kHasThreads = false;

// Never started: starting one would be a bug of the caller.
class Thread {
 public:
  template <class F, class... Args>
  explicit Thread(F&&, Args&&...) {
    std::abort();
  }
  void join() {}
};

// With one thread a wait's condition is already true, or never will be.
class CondVar {
 public:
  template <class Lock, class Pred>
  void wait(Lock&, Pred ready) {
    if (!ready()) std::abort();
  }
  void notify_all() {}
};

inline void LeaveInterruptsToMainThread() {}
#else
inline constexpr bool kHasThreads = true;
using Thread = std::thread;
using CondVar = std::condition_variable;

// Blocks every signal on the calling (worker) thread: interrupts are the
// main thread's to see.
inline void LeaveInterruptsToMainThread() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}
#endif

}  // namespace quaven

#endif  // QUAVEN_UTILS_THREADS_H_
