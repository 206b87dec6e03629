#pragma once
// The Java VM as seen from native threads: which VM the binding serves, an environment for
// whatever thread delivers a callback, and what to do with an exception a Java callback threw.
#include <jni.h>

namespace tesseraj {

class JavaVmAccess {
  public:
    // Remembers the VM (the first one given wins; a process hosts one VM).
    static void setVm(JavaVM* vm);
    // Remembers the VM of env's thread.
    static void rememberVm(JNIEnv* env);

    // The environment of the current thread. A thread the VM does not know yet is attached as
    // a daemon thread (so it never holds up the VM's shutdown) once, and detached when the
    // thread ends; a thread that was already attached (a Java thread, or one attached by other
    // code) is used as it is and never detached here. Null when no VM is known or the VM
    // refuses the thread.
    static JNIEnv* currentEnv();

    // When a Java exception is pending on env: clears it and hands it to the current thread's
    // uncaught-exception handler, as the VM does for an exception that ends a Java thread.
    // Returns whether one was pending.
    static bool reportPendingException(JNIEnv* env);
};

// Keeps the caller's pending Java exception (if any) aside while a callback runs on a thread
// that is inside a native method, and raises it again afterwards, so the callback neither sees
// it nor loses it.
class PendingExceptionGuard {
  public:
    explicit PendingExceptionGuard(JNIEnv* env);
    ~PendingExceptionGuard();
    PendingExceptionGuard(const PendingExceptionGuard&) = delete;
    PendingExceptionGuard& operator=(const PendingExceptionGuard&) = delete;

  private:
    JNIEnv* env_;
    jthrowable saved_ = nullptr;
};

}  // namespace tesseraj
