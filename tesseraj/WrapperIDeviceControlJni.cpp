// Native methods of com.velnor.tessera.WrapperIDeviceControl: a reader's connection and direct
// commands (IDeviceControl) by its handle. A 0 handle, malformed JSON or an exception answers
// false ("" for SendSync) and nothing is thrown into Java.
#include <jni.h>

#include <string>

#include "JniSupport.h"
#include "JsonMarshalling.h"
#include "tessera/IDeviceControl.h"

using namespace TESSERA;
using tesseraj::fromHandle;
using tesseraj::guarded;

namespace {

// The handle is tested before the guard, so a 0 handle answers failure without running body;
// exceptions from body also give failure.
template <typename R, typename F>
R withControl(jlong handle, R failure, F&& body) {
    IDeviceControl* control = fromHandle<IDeviceControl>(handle);
    if (control == nullptr) return failure;
    return guarded(failure, [&] { return body(control); });
}

// R is deduced as bool from the false literal, so body's result must convert to bool before it
// becomes JNI_TRUE or JNI_FALSE.
template <typename F>
jboolean command(jlong handle, F&& body) {
    return withControl(handle, false, body) ? JNI_TRUE : JNI_FALSE;
}

// The operations that take one hex text.
template <typename Op>
jboolean dataCommand(JNIEnv* env, jlong handle, jstring data, Op op) {
    // op is a pointer to an IDeviceControl member taking one IData. The Java string is converted
    // inside the guard, so a null string gives an IData built from "".
    return command(handle, [&](IDeviceControl* c) {
        return (c->*op)(IData(tesseraj::toStdString(env, data)));
    });
}

// Keeps the low 8 bits, so 300 becomes 44 and -1 becomes 255.
unsigned char lowByte(jlong value) {
    return static_cast<unsigned char>(value & 0xFF);
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDeviceControl_Open(JNIEnv*, jclass,
                                                                              jlong DeviceControl) {
    // No JNIEnv is needed because nothing crosses from Java but the handle.
    return command(DeviceControl, [](IDeviceControl* c) { return c->open(); });
}

JNIEXPORT jboolean JNICALL
Java_com_velnor_tessera_WrapperIDeviceControl_Close(JNIEnv*, jclass, jlong DeviceControl) {
    return command(DeviceControl, [](IDeviceControl* c) { return c->close(); });
}

JNIEXPORT jboolean JNICALL
Java_com_velnor_tessera_WrapperIDeviceControl_DeviceReset(JNIEnv*, jclass, jlong DeviceControl) {
    return command(DeviceControl, [](IDeviceControl* c) { return c->deviceReset(); });
}

JNIEXPORT jboolean JNICALL
Java_com_velnor_tessera_WrapperIDeviceControl_EndSession(JNIEnv*, jclass, jlong DeviceControl) {
    return command(DeviceControl, [](IDeviceControl* c) { return c->endSession(); });
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDeviceControl_StopBarCodeReader(
    JNIEnv*, jclass, jlong DeviceControl) {
    return command(DeviceControl, [](IDeviceControl* c) { return c->stopBarCodeReader(); });
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDeviceControl_Send(JNIEnv* env, jclass,
                                                                              jlong DeviceControl,
                                                                              jstring Data) {
    return dataCommand(env, DeviceControl, Data, &IDeviceControl::send);
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDeviceControl_SetDateTime(
    JNIEnv* env, jclass, jlong DeviceControl, jstring Data) {
    return dataCommand(env, DeviceControl, Data, &IDeviceControl::setDateTime);
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDeviceControl_PlaySound(
    JNIEnv* env, jclass, jlong DeviceControl, jstring Data) {
    return dataCommand(env, DeviceControl, Data, &IDeviceControl::playSound);
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDeviceControl_GetInput(
    JNIEnv* env, jclass, jlong DeviceControl, jstring Data) {
    return dataCommand(env, DeviceControl, Data, &IDeviceControl::getInput);
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDeviceControl_SendExtendedCommand(
    JNIEnv* env, jclass, jlong DeviceControl, jstring Data) {
    return dataCommand(env, DeviceControl, Data, &IDeviceControl::sendExtendedCommand);
}

JNIEXPORT jstring JNICALL Java_com_velnor_tessera_WrapperIDeviceControl_SendSync(
    JNIEnv* env, jclass, jlong DeviceControl, jstring Data) {
    return tesseraj::toJString(
        env, withControl(DeviceControl, std::string(), [&](IDeviceControl* c) {
            // The result is written as JSON with Data and Status keys. The empty string is
            // returned only for a 0 handle or a throw, since writeResult always produces an
            // object.
            return tesseraj::writeResult(c->sendSync(IData(tesseraj::toStdString(env, Data))));
        }));
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDeviceControl_DisplayMessage(
    JNIEnv*, jclass, jlong DeviceControl, jlong MessageID, jlong Timeout) {
    return command(DeviceControl, [&](IDeviceControl* c) {
        // Both arguments keep only their low byte, so a timeout above 255 wraps.
        return c->displayMessage(lowByte(MessageID), lowByte(Timeout));
    });
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDeviceControl_ShowImage(
    JNIEnv*, jclass, jlong DeviceControl, jlong ImageID) {
    return command(DeviceControl,
                   [&](IDeviceControl* c) { return c->showImage(lowByte(ImageID)); });
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDeviceControl_ShowImageObject(
    JNIEnv* env, jclass, jlong DeviceControl, jstring ImageObject, jlong Timeout) {
    return command(DeviceControl, [&](IDeviceControl* c) {
        auto image = tesseraj::readImageData(tesseraj::toStdString(env, ImageObject));
        // The && skips showImage entirely when the image JSON is malformed, and the call answers
        // false.
        return image && c->showImage(*image, lowByte(Timeout));
    });
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDeviceControl_ShowBarCode(
    JNIEnv* env, jclass, jlong DeviceControl, jstring BarCodeObject, jlong Timeout,
    jstring prompt) {
    return command(DeviceControl, [&](IDeviceControl* c) {
        auto request = tesseraj::readBarCodeRequest(tesseraj::toStdString(env, BarCodeObject));
        if (!request) return false;
        // A null Java prompt is passed as a null pointer, which differs from an empty prompt
        // string.
        if (prompt == nullptr) return c->showBarCode(*request, lowByte(Timeout), nullptr);
        // promptData lives in this lambda's frame, so the pointer given to showBarCode is valid
        // only for that call.
        IData promptData(tesseraj::toStdString(env, prompt));
        return c->showBarCode(*request, lowByte(Timeout), &promptData);
    });
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDeviceControl_StartBarCodeReader(
    JNIEnv*, jclass, jlong DeviceControl, jlong Timeout, jlong EncryptionMode) {
    return command(DeviceControl, [&](IDeviceControl* c) {
        // The timeout and the encryption mode each keep only their low byte.
        return c->startBarCodeReader(lowByte(Timeout), lowByte(EncryptionMode));
    });
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDeviceControl_SetLatch(
    JNIEnv*, jclass, jlong DeviceControl, jboolean enable) {
    // Any non-zero jboolean counts as true.
    return command(DeviceControl,
                   [&](IDeviceControl* c) { return c->setLatch(enable != JNI_FALSE); });
}

}  // extern "C"
