package com.velnor.tessera;

/**
 * Follows a long configuration operation of {@link WrapperIDeviceConfiguration}: progress, the
 * final result, and MACs that a secured transfer needs computed. The operation makes its calls
 * before it returns, on the calling thread or on a device library's thread. Each method has a
 * default that does nothing, so an implementation overrides only what it needs. An exception
 * thrown by a method goes to the calling thread's uncaught-exception handler and is cleared.
 */
public interface ConfigurationCallback {
    /**
     * Progress of the transfer.
     *
     * @param progress a percentage or step count, as the device family defines it
     */
    default void OnProgress(long progress) {}

    /**
     * The end of the operation.
     *
     * @param status a {@link StatusCode} number
     * @param data the result's bytes
     */
    default void OnResult(long status, byte[] data) {}

    /**
     * Computes a MAC over data with the key the application holds for macType. The default
     * computes nothing: success without a MAC, as for a callback without this method.
     *
     * @param macType the kind of MAC asked for
     * @param data the bytes to compute it over
     * @param status a one-element array; store a {@link StatusCode} number in element 0 (it
     *     starts as 0, success)
     * @return the MAC, or null for none
     */
    default byte[] OnCalculateMAC(long macType, byte[] data, long[] status) {
        return null;
    }
}
