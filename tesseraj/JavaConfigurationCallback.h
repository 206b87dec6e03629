#pragma once
#include <jni.h>

#include <vector>

#include "tessera/IConfigurationCallback.h"

namespace tesseraj {

// Forwards the progress, result and MAC requests of one configuration operation to a Java
// callback object with the methods OnProgress(long), OnResult(long, byte[]) and
// OnCalculateMAC(long, byte[], long[]) -> byte[]. Lives for the native call that made it; a
// missing method (or a null object) is skipped.
class JavaConfigurationCallback : public TESSERA::IConfigurationCallback {
  public:
    JavaConfigurationCallback(JNIEnv* lpEnv, jobject javaObject);
    ~JavaConfigurationCallback() override;
    JavaConfigurationCallback(const JavaConfigurationCallback&) = delete;
    JavaConfigurationCallback& operator=(const JavaConfigurationCallback&) = delete;

    void OnProgress(int progress) override;
    void OnResult(int status, std::vector<unsigned char> data) override;
    // The status the Java method stores in element 0 of its long[1] argument (0 when it
    // stores none) and the bytes it returns (none for null). Without the method: success
    // without data. A method that throws: STATUS_CODE_ERROR without data.
    TESSERA::IResult OnCalculateMAC(unsigned char MACType,
                                    std::vector<unsigned char> data) override;

  private:
    jobject targetObject = nullptr;
    jmethodID onProgress = nullptr;
    jmethodID onResult = nullptr;
    jmethodID onCalculateMAC = nullptr;
};

}  // namespace tesseraj
