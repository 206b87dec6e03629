// Native methods of com.velnor.tessera.WrapperIDevice: one reader (IDevice) by its handle.
// A 0 handle, malformed JSON or an exception answers the method's failure value ("", 3 for
// the connection state, 0 for handles, false) and nothing is thrown into Java.
#include <jni.h>

#include <string>

#include "DeviceHandles.h"
#include "JniSupport.h"
#include "JsonMarshalling.h"
#include "tessera/IDevice.h"

using namespace TESSERA;
using tesseraj::fromHandle;
using tesseraj::guarded;
using tesseraj::toHandle;

namespace {

// Runs body with the device of a non-zero handle; failure for 0 or an exception.
template <typename R, typename F>
R withDevice(jlong handle, R failure, F&& body) {
    IDevice* device = fromHandle<IDevice>(handle);
    if (device == nullptr) return failure;
    return guarded(failure, [&] { return body(device); });
}

// Turns the bool that withDevice returns (false on failure) into the JNI constants.
jboolean toJBoolean(bool value) {
    return value ? JNI_TRUE : JNI_FALSE;
}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL Java_com_velnor_tessera_WrapperIDevice_GetName(JNIEnv* env, jclass,
                                                                         jlong Device) {
    // The name goes through toJString, so bytes from the device that are not UTF-8 reach Java as
    // U+FFFD.
    return tesseraj::toJString(
        env, withDevice(Device, std::string(), [](IDevice* d) { return d->getName(); }));
}

JNIEXPORT jstring JNICALL Java_com_velnor_tessera_WrapperIDevice_GetConnectionInfo(JNIEnv* env,
                                                                                   jclass,
                                                                                   jlong Device) {
    // Written as JSON with Address, ConnectionType and DeviceType keys. The empty failure string
    // is not a JSON object, so the Java side can tell it apart.
    return tesseraj::toJString(env, withDevice(Device, std::string(), [](IDevice* d) {
                                   return tesseraj::writeConnectionInfo(d->getConnectionInfo());
                               }));
}

JNIEXPORT jlong JNICALL Java_com_velnor_tessera_WrapperIDevice_GetConnectionState(JNIEnv*, jclass,
                                                                                  jlong Device) {
    // Failure answers CONNECTION_STATE_Error, so a 0 handle or a throw looks the same as a device
    // that reports that state.
    return withDevice(Device, jlong{CONNECTION_STATE_Error},
                      [](IDevice* d) { return static_cast<jlong>(d->getConnectionState()); });
}

JNIEXPORT jstring JNICALL Java_com_velnor_tessera_WrapperIDevice_GetDeviceInfo(JNIEnv* env, jclass,
                                                                               jlong Device) {
    return tesseraj::toJString(env, withDevice(Device, std::string(), [](IDevice* d) {
                                   // Model, Name and Serial are written as JSON text; "" stands
                                   // for failure.
                                   return tesseraj::writeDeviceInfo(d->getDeviceInfo());
                               }));
}

JNIEXPORT jstring JNICALL
Java_com_velnor_tessera_WrapperIDevice_GetDeviceCapabilities(JNIEnv* env, jclass, jlong Device) {
    return tesseraj::toJString(
        env, withDevice(Device, std::string(), [](IDevice* d) {
            // All seven capability fields are written under their own names in one JSON object.
            return tesseraj::writeDeviceCapability(d->getDeviceCapabilities());
        }));
}

JNIEXPORT jlong JNICALL Java_com_velnor_tessera_WrapperIDevice_GetDeviceControl(JNIEnv*, jclass,
                                                                                jlong Device) {
    // The returned pointer becomes the handle that the WrapperIDeviceControl natives take. 0
    // answers a 0 device handle or a throw.
    return withDevice(Device, jlong{0}, [](IDevice* d) { return toHandle(d->getDeviceControl()); });
}

JNIEXPORT jlong JNICALL
Java_com_velnor_tessera_WrapperIDevice_GetDeviceConfiguration(JNIEnv*, jclass, jlong Device) {
    // The returned pointer becomes the handle that the WrapperIDeviceConfiguration natives take,
    // with the same 0 failure value.
    return withDevice(Device, jlong{0}, [](IDevice* d) { return toHandle(d->getConfiguration()); });
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDevice_SubscribeAll(
    JNIEnv* env, jclass, jlong Device, jobject EventHandler) {
    // The env and the Java handler go to tesseraj::subscribe inside the guard, and its bool answer
    // is returned.
    return toJBoolean(withDevice(
        Device, false, [&](IDevice* d) { return tesseraj::subscribe(env, d, EventHandler); }));
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDevice_UnsubscribeAll(JNIEnv*, jclass,
                                                                                 jlong Device) {
    // Only the device is passed to tesseraj::unsubscribe; a 0 handle answers false without calling
    // it.
    return toJBoolean(
        withDevice(Device, false, [](IDevice* d) { return tesseraj::unsubscribe(d); }));
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDevice_StartTransaction(
    JNIEnv* env, jclass, jlong Device, jstring ITransaction) {
    return toJBoolean(withDevice(Device, false, [&](IDevice* d) {
        // Text that readTransaction rejects answers false without calling startTransaction.
        auto transaction = tesseraj::readTransaction(tesseraj::toStdString(env, ITransaction));
        return transaction && d->startTransaction(*transaction);
    }));
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDevice_CancelTransaction(JNIEnv*, jclass,
                                                                                    jlong Device) {
    return toJBoolean(withDevice(Device, false, [](IDevice* d) { return d->cancelTransaction(); }));
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDevice_SendSelection(JNIEnv* env, jclass,
                                                                                jlong Device,
                                                                                jstring Data) {
    return toJBoolean(withDevice(Device, false, [&](IDevice* d) {
        // The Java text is converted to UTF-8 and wrapped in IData; a null string gives an IData
        // built from "".
        return d->sendSelection(IData(tesseraj::toStdString(env, Data)));
    }));
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDevice_SendAuthorization(JNIEnv* env,
                                                                                    jclass,
                                                                                    jlong Device,
                                                                                    jstring Data) {
    return toJBoolean(withDevice(Device, false, [&](IDevice* d) {
        // Same conversion as SendSelection, applied to the authorization data.
        return d->sendAuthorization(IData(tesseraj::toStdString(env, Data)));
    }));
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDevice_RequestPIN(JNIEnv* env, jclass,
                                                                             jlong Device,
                                                                             jstring IRequestPIN) {
    return toJBoolean(withDevice(Device, false, [&](IDevice* d) {
        // A malformed or incomplete PIN request answers false before requestPIN is called.
        auto request = tesseraj::readPINRequest(tesseraj::toStdString(env, IRequestPIN));
        return request && d->requestPIN(*request);
    }));
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDevice_RequestPAN(JNIEnv* env, jclass,
                                                                             jlong Device,
                                                                             jstring IRequestPAN,
                                                                             jstring IRequestPIN) {
    return toJBoolean(withDevice(Device, false, [&](IDevice* d) {
        // The PAN request is required, and a malformed one answers false before the PIN text is
        // read.
        auto request = tesseraj::readPANRequest(tesseraj::toStdString(env, IRequestPAN));
        if (!request) return false;
        const std::string pinText = tesseraj::toStdString(env, IRequestPIN);
        // An empty or null PIN text means no PIN request and passes nullptr. Any other text must
        // parse as a PIN request, or the call answers false.
        if (pinText.empty()) return d->requestPAN(*request, nullptr);
        auto pin = tesseraj::readPINRequest(pinText);
        // &*pin points into the optional held in this lambda's frame, so it is valid only during
        // requestPAN.
        return pin && d->requestPAN(*request, &*pin);
    }));
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDevice_RequestSignature(JNIEnv*, jclass,
                                                                                   jlong Device,
                                                                                   jlong timeout) {
    return toJBoolean(withDevice(Device, false, [&](IDevice* d) {
        // Only the low byte of the timeout is kept; for example, 256 becomes 0.
        return d->requestSignature(static_cast<unsigned char>(timeout & 0xFF));
    }));
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDevice_SendNFCCommand(
    JNIEnv* env, jclass, jlong Device, jstring Data, jboolean lastCommand, jboolean encrypt) {
    return toJBoolean(withDevice(Device, false, [&](IDevice* d) {
        // Any non-zero jboolean counts as true for both lastCommand and encrypt.
        return d->sendNFCCommand(IData(tesseraj::toStdString(env, Data)), lastCommand != JNI_FALSE,
                                 encrypt != JNI_FALSE);
    }));
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDevice_SendClassicNFCCommand(
    JNIEnv* env, jclass, jlong Device, jstring Data, jboolean lastCommand, jboolean encrypt) {
    return toJBoolean(withDevice(Device, false, [&](IDevice* d) {
        // Same argument conversion as SendNFCCommand, sent through the classic NFC entry point.
        return d->sendClassicNFCCommand(IData(tesseraj::toStdString(env, Data)),
                                        lastCommand != JNI_FALSE, encrypt != JNI_FALSE);
    }));
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_WrapperIDevice_SendDESFireNFCCommand(
    JNIEnv* env, jclass, jlong Device, jstring Data, jboolean lastCommand, jboolean encrypt) {
    return toJBoolean(withDevice(Device, false, [&](IDevice* d) {
        // Same argument conversion as SendNFCCommand, sent through the DESFire entry point.
        return d->sendDESFireNFCCommand(IData(tesseraj::toStdString(env, Data)),
                                        lastCommand != JNI_FALSE, encrypt != JNI_FALSE);
    }));
}

}  // extern "C"
