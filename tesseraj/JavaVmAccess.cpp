/*
 * Keeps the process's JavaVM pointer in an atomic, set by JNI_OnLoad or by the first rememberVm
 * call, and hands each calling thread its JNIEnv. A thread that arrives unattached is attached as
 * a daemon and marked with a pthread key whose destructor detaches it at thread exit.
 * reportPendingException routes an exception a callback left to Thread's uncaught-exception
 * handler, and PendingExceptionGuard parks the caller's own exception around a callback.
 */
#include "JavaVmAccess.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

namespace tesseraj {

namespace {

// Null until setVm succeeds; read without a lock by every currentEnv call.
std::atomic<JavaVM*> theVm{nullptr};

// Set on a thread that this code attached; its destructor detaches the thread when it ends.
// (The VM supports DetachCurrentThread from a thread-specific-data destructor.)
pthread_key_t attachedKey;
std::once_flag attachedKeyOnce;

// The argument is the VM pointer stored by pthread_setspecific; pthread calls this only for
// threads whose stored value is not null.
void detachAtThreadEnd(void* vm) {
    static_cast<JavaVM*>(vm)->DetachCurrentThread();
}

void makeAttachedKey() {
    pthread_key_create(&attachedKey, detachAtThreadEnd);
}

}  // namespace

void JavaVmAccess::setVm(JavaVM* vm) {
    JavaVM* expected = nullptr;
    // The exchange only succeeds from null, so a later or null VM is ignored and the first one
    // stays.
    if (vm != nullptr) theVm.compare_exchange_strong(expected, vm);
}

void JavaVmAccess::rememberVm(JNIEnv* env) {
    if (theVm.load() != nullptr || env == nullptr) return;
    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) == JNI_OK) setVm(vm);
}

JNIEnv* JavaVmAccess::currentEnv() {
    JavaVM* vm = theVm.load();
    if (vm == nullptr) return nullptr;
    JNIEnv* env = nullptr;
    const jint state = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8);
    if (state == JNI_OK) return env;
    // Any result other than attached or detached, such as an unsupported version, gives null.
    if (state != JNI_EDETACHED) return nullptr;
    // The key is created once, by the first thread that needs attaching.
    std::call_once(attachedKeyOnce, makeAttachedKey);
    JavaVMAttachArgs args{JNI_VERSION_1_8, const_cast<char*>("tessera-native"), nullptr};
    if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &args) != JNI_OK) {
        return nullptr;
    }
    // Stores the VM as the thread's value, which later becomes detachAtThreadEnd's argument.
    if (pthread_setspecific(attachedKey, vm) != 0) {
        // Without the marker the thread would stay attached after it ended: give it back now.
        vm->DetachCurrentThread();
        return nullptr;
    }
    return env;
}

bool JavaVmAccess::reportPendingException(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    jthrowable thrown = env->ExceptionOccurred();
    // Cleared first because FindClass and the method calls below must not run with an exception
    // pending.
    env->ExceptionClear();
    // Thread.currentThread().getUncaughtExceptionHandler().uncaughtException(thread, thrown)
    jclass threadClass = env->FindClass("java/lang/Thread");
    if (threadClass != nullptr) {
        jmethodID current =
            env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
        jmethodID getHandler =
            current ? env->GetMethodID(threadClass, "getUncaughtExceptionHandler",
                                       "()Ljava/lang/Thread$UncaughtExceptionHandler;")
                    : nullptr;
        // Each step runs only when the one before produced a value and, for the calls, left no new
        // exception.
        jobject thread = getHandler ? env->CallStaticObjectMethod(threadClass, current) : nullptr;
        jobject handler =
            thread && !env->ExceptionCheck() ? env->CallObjectMethod(thread, getHandler) : nullptr;
        if (handler != nullptr && !env->ExceptionCheck()) {
            jclass handlerClass = env->GetObjectClass(handler);
            jmethodID uncaught = env->GetMethodID(handlerClass, "uncaughtException",
                                                  "(Ljava/lang/Thread;Ljava/lang/Throwable;)V");
            if (uncaught != nullptr) env->CallVoidMethod(handler, uncaught, thread, thrown);
            env->DeleteLocalRef(handlerClass);
        }
        // A handler that throws in turn has nowhere left to report to.
        env->ExceptionClear();
        if (handler != nullptr) env->DeleteLocalRef(handler);
        if (thread != nullptr) env->DeleteLocalRef(thread);
        env->DeleteLocalRef(threadClass);
    }
    // Also clears an exception FindClass left when Thread could not be found.
    env->ExceptionClear();
    env->DeleteLocalRef(thrown);
    return true;
}

PendingExceptionGuard::PendingExceptionGuard(JNIEnv* env) : env_(env) {
    if (env_ != nullptr && env_->ExceptionCheck()) {
        saved_ = env_->ExceptionOccurred();
        env_->ExceptionClear();
    }
}

PendingExceptionGuard::~PendingExceptionGuard() {
    if (saved_ == nullptr) return;
    // Throw holds its own reference, so the saved local one can be deleted afterwards.
    env_->Throw(saved_);
    env_->DeleteLocalRef(saved_);
}

}  // namespace tesseraj

// The VM that loads the library announces itself here, before any native method runs.
extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
    // With the VM set here, rememberVm in the constructors usually finds it already known.
    tesseraj::JavaVmAccess::setVm(vm);
    return JNI_VERSION_1_8;
}
