// Native methods of com.velnor.tessera.CoreAPI: listing, getting and releasing devices, and
// the connection-type texts. No C++ exception leaves them: a failing device library answers
// an empty list, 0, false or "".
#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceHandles.h"
#include "JniSupport.h"
#include "stdafx.h"
#include "tessera/CoreAPI.h"

using namespace TESSERA;
using tesseraj::guarded;
using tesseraj::guardedVoid;

namespace {

// Turns each device pointer into the 64-bit handle Java keeps, in the same order, so element i of
// the Java array names devices[i]; reserve sizes the buffer once for the whole list.
jlongArray deviceList(JNIEnv* env, const std::vector<IDevice*>& devices) {
    std::vector<std::int64_t> handles;
    handles.reserve(devices.size());
    for (IDevice* device : devices) handles.push_back(tesseraj::toHandle(device));
    return tesseraj::toJLongs(env, handles);
}

}  // namespace

extern "C" {

JNIEXPORT jlongArray JNICALL Java_com_velnor_tessera_CoreAPI_GetDeviceList(JNIEnv* env, jclass,
                                                                           jint DeviceType) {
    // guarded returns the list from CoreAPI, or the empty vector given as its default when the
    // call fails, so Java then receives an empty array rather than an exception.
    const auto devices = guarded(std::vector<IDevice*>(), [&] {
        return CoreAPI::getDeviceList(static_cast<TSR_DEVICE_TYPE>(DeviceType));
    });
    return deviceList(env, devices);
}

JNIEXPORT jlongArray JNICALL Java_com_velnor_tessera_CoreAPI_GetDeviceListWithConnectionType(
    JNIEnv* env, jclass, jint DeviceType, jint ConnectionType) {
    // Same as GetDeviceList, but the search is limited to one connection type; both ints are cast
    // straight to the enums as they come from Java.
    const auto devices = guarded(std::vector<IDevice*>(), [&] {
        return CoreAPI::getDeviceList(static_cast<TSR_DEVICE_TYPE>(DeviceType),
                                      static_cast<TSR_DEVICE_CONNECTION_TYPE>(ConnectionType));
    });
    return deviceList(env, devices);
}

JNIEXPORT void JNICALL Java_com_velnor_tessera_CoreAPI_ReleaseDeviceList(JNIEnv* env, jclass,
                                                                         jlongArray Devices) {
    guardedVoid([&] {
        // Each Java handle is turned back into its IDevice and released together with its
        // subscription; a null device is passed over by releaseDevice.
        for (std::int64_t handle : tesseraj::toLongs(env, Devices)) {
            tesseraj::releaseDevice(tesseraj::fromHandle<IDevice>(handle));
        }
    });
}

JNIEXPORT jlong JNICALL Java_com_velnor_tessera_CoreAPI_GetDevice(JNIEnv* env, jclass,
                                                                  jint DeviceType,
                                                                  jint ConnectionType,
                                                                  jstring DeviceAddress) {
    // The default 0 is what Java receives when getDevice fails; otherwise the device pointer comes
    // back as a handle that ReleaseDevice or ReleaseDeviceList take back.
    return guarded(jlong{0}, [&] {
        return tesseraj::toHandle(
            CoreAPI::getDevice(static_cast<TSR_DEVICE_TYPE>(DeviceType),
                               static_cast<TSR_DEVICE_CONNECTION_TYPE>(ConnectionType),
                               tesseraj::toStdString(env, DeviceAddress)));
    });
}

JNIEXPORT jlong JNICALL Java_com_velnor_tessera_CoreAPI_GetDeviceWithCertificate(
    JNIEnv* env, jclass, jint DeviceType, jint ConnectionType, jstring DeviceAddress,
    jstring Format, jstring Data, jstring Password) {
    return guarded(jlong{0}, [&] {
        // Format and Password go over as text, while the Data string is passed through H2BV before
        // it is stored in the certificate.
        CertificateInfo certificate;
        certificate.Format = tesseraj::toStdString(env, Format);
        certificate.Data = H2BV(tesseraj::toStdString(env, Data));
        certificate.Password = tesseraj::toStdString(env, Password);
        return tesseraj::toHandle(
            CoreAPI::getDevice(static_cast<TSR_DEVICE_TYPE>(DeviceType),
                               static_cast<TSR_DEVICE_CONNECTION_TYPE>(ConnectionType),
                               tesseraj::toStdString(env, DeviceAddress), certificate));
    });
}

JNIEXPORT void JNICALL Java_com_velnor_tessera_CoreAPI_ReleaseDevice(JNIEnv*, jclass,
                                                                     jlong Devices) {
    // The parameter holds a single handle despite its name; releasing it also frees the device's
    // Java subscription.
    guardedVoid([&] { tesseraj::releaseDevice(tesseraj::fromHandle<IDevice>(Devices)); });
}

JNIEXPORT jlongArray JNICALL Java_com_velnor_tessera_CoreAPI_GetConnectionTypes(JNIEnv* env, jclass,
                                                                                jint DeviceType) {
    const auto types = guarded(std::vector<TSR_DEVICE_CONNECTION_TYPE_Tag>(), [&] {
        return CoreAPI::getConnectionTypes(static_cast<TSR_DEVICE_TYPE>(DeviceType));
    });
    // Each enum value is widened to int64 by the range constructor, so the Java array holds the
    // connection types' numbers; a failure yields an empty array.
    return tesseraj::toJLongs(env, std::vector<std::int64_t>(types.begin(), types.end()));
}

JNIEXPORT jboolean JNICALL Java_com_velnor_tessera_CoreAPI_IsEnumable(JNIEnv*, jclass,
                                                                      jint DeviceType,
                                                                      jint ConnectionType) {
    // A failure counts as not enumerable; the C++ bool is then mapped to JNI_TRUE or JNI_FALSE.
    return guarded(false,
                   [&] {
                       return CoreAPI::isEnumable(
                           static_cast<TSR_DEVICE_TYPE>(DeviceType),
                           static_cast<TSR_DEVICE_CONNECTION_TYPE>(ConnectionType));
                   })
               ? JNI_TRUE
               : JNI_FALSE;
}

JNIEXPORT jstring JNICALL
Java_com_velnor_tessera_CoreAPI_GetConnectionTypeString(JNIEnv* env, jclass, jint ConnectionType) {
    // A failed lookup yields an empty std::string, which becomes an empty Java string.
    return tesseraj::toJString(env, guarded(std::string(), [&] {
                                   return CoreAPI::getConnectionTypeString(
                                       static_cast<TSR_DEVICE_CONNECTION_TYPE>(ConnectionType));
                               }));
}

JNIEXPORT jlong JNICALL Java_com_velnor_tessera_CoreAPI_GetConnectionTypeFromStringJ(
    JNIEnv* env, jclass, jstring ConnectionTypeString) {
    // When the lookup fails, Java receives TSR_USB's value rather than an error.
    return guarded(jlong{TSR_USB}, [&] {
        return static_cast<jlong>(
            CoreAPI::getConnectionTypeFromString(tesseraj::toStdString(env, ConnectionTypeString)));
    });
}

JNIEXPORT jlong JNICALL Java_com_velnor_tessera_CoreAPI_GetAPIVersion(JNIEnv*, jclass) {
    // Returned directly, without guarded, as CoreAPI's version widened to jlong.
    return CoreAPI::getAPIVersion();
}

}  // extern "C"
