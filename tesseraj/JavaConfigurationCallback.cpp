/*
 * Bridges one configuration operation's callbacks to a Java object. The constructor records the
 * VM, pins the object with a global reference and looks up the three methods once, clearing the
 * error left by any method that is absent. Each callback returns at once when the object or its
 * method is missing. Otherwise it runs inside inJava on whatever thread calls it, and any Java
 * exception the method throws goes to that thread's uncaught-exception handler.
 */
#include "JavaConfigurationCallback.h"

#include "JavaVmAccess.h"
#include "JniSupport.h"

namespace tesseraj {

namespace {

// Runs call with a local frame on an environment for the current thread; a Java exception
// the call leaves is reported and cleared. Returns false when no environment could be had.
template <typename F>
bool inJava(F&& call) {
    JNIEnv* env = JavaVmAccess::currentEnv();
    if (env == nullptr) return false;
    // Made before PushLocalFrame, so the saved exception's reference lives in the outer frame and
    // survives the pop; the guard raises it again as inJava returns.
    PendingExceptionGuard callerException(env);
    // A failed push leaves an OutOfMemoryError pending, which is cleared; every caller ignores the
    // false result.
    if (env->PushLocalFrame(16) != JNI_OK) {
        env->ExceptionClear();
        return false;
    }
    call(env);
    JavaVmAccess::reportPendingException(env);
    env->PopLocalFrame(nullptr);
    return true;
}

}  // namespace

JavaConfigurationCallback::JavaConfigurationCallback(JNIEnv* lpEnv, jobject javaObject) {
    JavaVmAccess::rememberVm(lpEnv);
    if (javaObject == nullptr) return;
    targetObject = lpEnv->NewGlobalRef(javaObject);
    jclass type = lpEnv->GetObjectClass(javaObject);
    const auto lookUp = [&](const char* name, const char* signature) {
        jmethodID method = lpEnv->GetMethodID(type, name, signature);
        if (method == nullptr) lpEnv->ExceptionClear();
        return method;
    };
    onProgress = lookUp("OnProgress", "(J)V");
    onResult = lookUp("OnResult", "(J[B)V");
    onCalculateMAC = lookUp("OnCalculateMAC", "(J[B[J)[B");
    // Frees the class reference now rather than when the creating native method returns.
    lpEnv->DeleteLocalRef(type);
}

JavaConfigurationCallback::~JavaConfigurationCallback() {
    if (targetObject == nullptr) return;
    if (JNIEnv* env = JavaVmAccess::currentEnv()) env->DeleteGlobalRef(targetObject);
}

void JavaConfigurationCallback::OnProgress(int progress) {
    if (targetObject == nullptr || onProgress == nullptr) return;
    guardedVoid([&] {
        inJava([&](JNIEnv* env) {
            env->CallVoidMethod(targetObject, onProgress, static_cast<jlong>(progress));
        });
    });
}

void JavaConfigurationCallback::OnResult(int status, std::vector<unsigned char> data) {
    if (targetObject == nullptr || onResult == nullptr) return;
    guardedVoid([&] {
        inJava([&](JNIEnv* env) {
            jbyteArray bytes = toJBytes(env, data);
            if (bytes != nullptr) {
                env->CallVoidMethod(targetObject, onResult, static_cast<jlong>(status), bytes);
            }
        });
    });
}

TESSERA::IResult JavaConfigurationCallback::OnCalculateMAC(unsigned char MACType,
                                                           std::vector<unsigned char> data) {
    TESSERA::IResult result;
    result.Status = TESSERA::STATUS_CODE_SUCCESS;
    if (targetObject == nullptr || onCalculateMAC == nullptr) return result;
    // Switched to error once the method exists, so every early return in the lambda, and a C++
    // exception caught by guardedVoid, yields STATUS_CODE_ERROR.
    result.Status = TESSERA::STATUS_CODE_ERROR;
    guardedVoid([&] {
        inJava([&](JNIEnv* env) {
            jbyteArray bytes = toJBytes(env, data);
            jlongArray status = bytes != nullptr ? env->NewLongArray(1) : nullptr;
            if (status == nullptr) return;
            jobject mac = env->CallObjectMethod(targetObject, onCalculateMAC,
                                                static_cast<jlong>(MACType), bytes, status);
            if (env->ExceptionCheck()) return;  // reported by inJava; the result stays an error
            jlong code = 0;
            env->GetLongArrayRegion(status, 0, 1, &code);
            // The jlong is narrowed through int, so a stored 3 becomes StatusCode 3; an untouched
            // element stays 0 because new Java arrays are zero-filled.
            result.Status = static_cast<TESSERA::StatusCode>(static_cast<int>(code));
            result.Data = TESSERA::IData(toBytes(env, static_cast<jbyteArray>(mac)));
        });
    });
    return result;
}

}  // namespace tesseraj
