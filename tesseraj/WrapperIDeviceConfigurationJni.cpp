// Native methods of com.velnor.tessera.WrapperIDeviceConfiguration: a reader's settings, keys,
// files and firmware (IDeviceConfiguration) by its handle. A 0 handle or an exception answers
// "", an empty array or -1, and nothing is thrown into Java.
#include <jni.h>

#include <string>
#include <vector>

#include "JavaConfigurationCallback.h"
#include "JniSupport.h"
#include "tessera/IDeviceConfiguration.h"

using namespace TESSERA;
using tesseraj::fromHandle;
using tesseraj::guarded;
using tesseraj::toBytes;

namespace {

using Bytes = std::vector<unsigned char>;

// The answer of every integer-returning method for a 0 handle or an exception. Any other value is
// the adapter's own result cast to jint.
constexpr jint kFailed = -1;

// The handle is tested before the guard, so a 0 handle returns failure without running body.
// Anything body throws, including thrown exception pointers, also gives failure.
template <typename R, typename F>
R withConfiguration(jlong handle, R failure, F&& body) {
    IDeviceConfiguration* configuration = fromHandle<IDeviceConfiguration>(handle);
    if (configuration == nullptr) return failure;
    return guarded(failure, [&] { return body(configuration); });
}

// A long operation with a Java callback object for its duration.
template <typename F>
jint withCallback(JNIEnv* env, jlong handle, jobject callback, F&& body) {
    // The Java callback wrapper is built inside the guarded body. It exists only while the
    // operation runs and is destroyed before the native method returns, even on a throw. A throw
    // from its constructor also answers -1.
    return withConfiguration(handle, kFailed, [&](IDeviceConfiguration* c) {
        tesseraj::JavaConfigurationCallback cb(env, callback);
        return static_cast<jint>(body(c, &cb));
    });
}

// Keeps the low 8 bits of a Java long, so 0x1FF and -1 both give 0xFF; higher bits are dropped
// without notice.
unsigned char lowByte(jlong value) {
    return static_cast<unsigned char>(value & 0xFF);
}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL Java_com_velnor_tessera_WrapperIDeviceConfiguration_GetDeviceInfo(
    JNIEnv* env, jclass, jlong configuration, jlong infoType) {
    // toJString runs outside the guard, on either the adapter's text or the empty failure string.
    return tesseraj::toJString(
        env, withConfiguration(configuration, std::string(), [&](IDeviceConfiguration* c) {
            return c->getDeviceInfo(static_cast<InfoType>(static_cast<int>(infoType)));
        }));
}

JNIEXPORT jbyteArray JNICALL Java_com_velnor_tessera_WrapperIDeviceConfiguration_GetConfigInfo(
    JNIEnv* env, jclass, jlong configuration, jlong configType, jbyteArray data) {
    return tesseraj::toJBytes(
        env, withConfiguration(configuration, Bytes(), [&](IDeviceConfiguration* c) {
            // toBytes runs inside the guarded lambda after the handle check, so a 0 handle never
            // reads the Java array; a null array arrives as an empty vector.
            return c->getConfigInfo(lowByte(configType), toBytes(env, data));
        }));
}

JNIEXPORT jbyteArray JNICALL Java_com_velnor_tessera_WrapperIDeviceConfiguration_GetKeyInfo(
    JNIEnv* env, jclass, jlong configuration, jlong keyType, jbyteArray data) {
    return tesseraj::toJBytes(
        env, withConfiguration(configuration, Bytes(), [&](IDeviceConfiguration* c) {
            return c->getKeyInfo(lowByte(keyType), toBytes(env, data));
        }));
}

JNIEXPORT jbyteArray JNICALL Java_com_velnor_tessera_WrapperIDeviceConfiguration_GetChallengeToken(
    JNIEnv* env, jclass, jlong configuration, jbyteArray data) {
    return tesseraj::toJBytes(
        env, withConfiguration(configuration, Bytes(), [&](IDeviceConfiguration* c) {
            // The token request goes straight through the guard without a callback, and an empty
            // byte array is returned on failure.
            return c->getChallengeToken(toBytes(env, data));
        }));
}

JNIEXPORT jint JNICALL Java_com_velnor_tessera_WrapperIDeviceConfiguration_GetFile(
    JNIEnv* env, jclass, jlong configuration, jbyteArray fileID, jobject callback) {
    return withCallback(env, configuration, callback, [&](IDeviceConfiguration* c, auto* cb) {
        return c->getFile(toBytes(env, fileID), cb);
    });
}

JNIEXPORT jint JNICALL Java_com_velnor_tessera_WrapperIDeviceConfiguration_SetConfigInfo(
    JNIEnv* env, jclass, jlong configuration, jlong configType, jbyteArray data, jobject callback) {
    return withCallback(env, configuration, callback, [&](IDeviceConfiguration* c, auto* cb) {
        return c->setConfigInfo(lowByte(configType), toBytes(env, data), cb);
    });
}

JNIEXPORT jint JNICALL Java_com_velnor_tessera_WrapperIDeviceConfiguration_UpdateFirmware(
    JNIEnv* env, jclass, jlong configuration, jlong firmwareType, jbyteArray data,
    jobject callback) {
    return withCallback(env, configuration, callback, [&](IDeviceConfiguration* c, auto* cb) {
        // The firmware type keeps its low 16 bits, unlike the 8-bit selectors elsewhere; for
        // example, 0x12345 gives 0x2345.
        return c->updateFirmware(static_cast<unsigned short>(firmwareType & 0xFFFF),
                                 toBytes(env, data), cb);
    });
}

JNIEXPORT jint JNICALL Java_com_velnor_tessera_WrapperIDeviceConfiguration_SendSecureFile(
    JNIEnv* env, jclass, jlong configuration, jbyteArray fileType, jbyteArray data,
    jobject callback) {
    return withCallback(env, configuration, callback, [&](IDeviceConfiguration* c, auto* cb) {
        // Both Java arrays are copied into native vectors before sendSecureFile is called.
        return c->sendSecureFile(toBytes(env, fileType), toBytes(env, data), cb);
    });
}

JNIEXPORT jint JNICALL Java_com_velnor_tessera_WrapperIDeviceConfiguration_SendFile(
    JNIEnv* env, jclass, jlong configuration, jbyteArray fileType, jbyteArray data,
    jobject callback) {
    return withCallback(env, configuration, callback, [&](IDeviceConfiguration* c, auto* cb) {
        return c->sendFile(toBytes(env, fileType), toBytes(env, data), cb);
    });
}

JNIEXPORT jint JNICALL Java_com_velnor_tessera_WrapperIDeviceConfiguration_SendImage(
    JNIEnv* env, jclass, jlong configuration, jlong imageId, jbyteArray data, jobject callback) {
    return withCallback(env, configuration, callback, [&](IDeviceConfiguration* c, auto* cb) {
        return c->sendImage(lowByte(imageId), toBytes(env, data), cb);
    });
}

JNIEXPORT jint JNICALL Java_com_velnor_tessera_WrapperIDeviceConfiguration_SetDisplayImage(
    JNIEnv*, jclass, jlong configuration, jlong imageId) {
    // No callback is involved, so this goes through withConfiguration directly and still answers
    // -1 on failure.
    return withConfiguration(configuration, kFailed, [&](IDeviceConfiguration* c) {
        return static_cast<jint>(c->setDisplayImage(lowByte(imageId)));
    });
}

JNIEXPORT jint JNICALL Java_com_velnor_tessera_WrapperIDeviceConfiguration_UpdateKeyInfo(
    JNIEnv* env, jclass, jlong configuration, jlong keyType, jbyteArray data, jobject callback) {
    return withCallback(env, configuration, callback, [&](IDeviceConfiguration* c, auto* cb) {
        // Same shape as SetConfigInfo: low byte of keyType, the copied bytes and a callback that
        // lives for the call.
        return c->updateKeyInfo(lowByte(keyType), toBytes(env, data), cb);
    });
}

}  // extern "C"
