#include "JavaEventDispatcher.h"

#include "JavaVmAccess.h"
#include "JniSupport.h"

namespace tesseraj {

JavaEventDispatcher::JavaEventDispatcher(JNIEnv* lpEnv, jobject target) {
    JavaVmAccess::rememberVm(lpEnv);
    if (target == nullptr) return;
    targetObject = lpEnv->NewGlobalRef(target);
    jclass type = lpEnv->GetObjectClass(target);
    onEvent = lpEnv->GetMethodID(type, "OnEvent", "(JLjava/lang/String;)V");
    // A handler without the method is no error: its events are dropped.
    if (onEvent == nullptr) lpEnv->ExceptionClear();
    lpEnv->DeleteLocalRef(type);
}

JavaEventDispatcher::~JavaEventDispatcher() {
    if (targetObject == nullptr) return;
    if (JNIEnv* env = JavaVmAccess::currentEnv()) env->DeleteGlobalRef(targetObject);
}

void JavaEventDispatcher::OnEvent(TESSERA::EventType eventType, TESSERA::IData data) {
    // The handler may unsubscribe, and so destroy this dispatcher, while it runs: nothing of
    // this object is used once the Java method has been called.
    const jobject target = targetObject;
    const jmethodID method = onEvent;
    if (target == nullptr || method == nullptr) return;
    guardedVoid([&] {
        JNIEnv* env = JavaVmAccess::currentEnv();
        if (env == nullptr) return;
        PendingExceptionGuard callerException(env);
        // Local references made here are freed on return, also on threads that stay attached.
        if (env->PushLocalFrame(16) != JNI_OK) {
            env->ExceptionClear();
            return;
        }
        jstring text = toJString(env, data.StringValue);
        if (text != nullptr) {
            env->CallVoidMethod(target, method, static_cast<jlong>(eventType), text);
        }
        JavaVmAccess::reportPendingException(env);
        env->PopLocalFrame(nullptr);
    });
}

}  // namespace tesseraj
