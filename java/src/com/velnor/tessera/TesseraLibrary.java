package com.velnor.tessera;

/**
 * How the Java classes find the native library.
 *
 * <p>The first use of {@link CoreAPI}, {@link WrapperIDevice}, {@link WrapperIDeviceControl} or
 * {@link WrapperIDeviceConfiguration} loads {@code libtessera.so}:
 *
 * <ul>
 *   <li>from the folder named by the system property {@value #LIBRARY_PATH_PROPERTY} when it is
 *       set, for example {@code java -Dcom.velnor.tessera.library.path=/opt/tessera/lib ...};
 *   <li>otherwise with {@code System.loadLibrary("tessera")}, which searches
 *       {@code java.library.path} and the system's library folders.
 * </ul>
 *
 * <p>libtessera opens the device libraries {@code libstrix.so} and {@code liborbdev.so} while it
 * loads; a family whose library is not found has no devices.
 */
public final class TesseraLibrary {
    /** The system property naming the folder that holds {@code libtessera.so}. */
    public static final String LIBRARY_PATH_PROPERTY = "com.velnor.tessera.library.path";

    private TesseraLibrary() {}

    /**
     * Loads the native library now rather than on first use, so that a missing library is
     * reported at a place of the application's choosing.
     *
     * @throws UnsatisfiedLinkError when the library cannot be found or loaded
     */
    public static void load() {
        NativeLibrary.load();
    }
}
