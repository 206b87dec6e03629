#pragma once
// Conversions between Java and native values used by every native method, and the guard that
// keeps C++ exceptions from crossing into the Java VM.
#include <jni.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace tesseraj {

// The text of a Java string as UTF-8 (a null string gives ""). Characters outside the Basic
// Multilingual Plane become their four-byte UTF-8 form, so the text parses as JSON.
std::string toStdString(JNIEnv* env, jstring text);
// A new Java string from UTF-8 text; bytes that are not UTF-8 become U+FFFD. Null (with
// OutOfMemoryError pending) when the VM cannot allocate it.
jstring toJString(JNIEnv* env, const std::string& text);

// The bytes of a Java array (a null array gives no bytes).
std::vector<unsigned char> toBytes(JNIEnv* env, jbyteArray array);
// A new Java array holding bytes.
jbyteArray toJBytes(JNIEnv* env, const std::vector<unsigned char>& bytes);

// Native lists reach Java as long[] of at most this many entries.
constexpr std::size_t kMaxListEntries = 256;
// A new long[] with the first kMaxListEntries values.
jlongArray toJLongs(JNIEnv* env, const std::vector<std::int64_t>& values);
// The values of a Java long[] (a null array gives none).
std::vector<std::int64_t> toLongs(JNIEnv* env, jlongArray array);

// Native objects travel to Java as 64-bit handles; 0 is no object.
template <typename T>
T* fromHandle(jlong handle) {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(handle));
}
template <typename T>
jlong toHandle(T* object) {
    return static_cast<jlong>(reinterpret_cast<std::uintptr_t>(object));
}

// Runs body and returns its result; any C++ exception (including the runtime-error pointers
// that the device adapters throw) gives failure instead.
template <typename R, typename F>
R guarded(R failure, F&& body) noexcept {
    try {
        return body();
    } catch (std::exception* error) {
        delete error;
    } catch (...) {
    }
    return failure;
}

// The same for native methods without a result.
template <typename F>
void guardedVoid(F&& body) noexcept {
    try {
        body();
    } catch (std::exception* error) {
        delete error;
    } catch (...) {
    }
}

}  // namespace tesseraj
