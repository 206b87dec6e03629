package com.velnor.tessera;

import java.io.File;

/** Loads libtessera once for the classes of this package. */
final class NativeLibrary {
    private static boolean loaded;

    private NativeLibrary() {}

    /**
     * Loads the library from the folder named by {@link TesseraLibrary#LIBRARY_PATH_PROPERTY}
     * when that property is set, otherwise with {@code System.loadLibrary("tessera")}.
     */
    static synchronized void load() {
        if (loaded) return;
        String folder = System.getProperty(TesseraLibrary.LIBRARY_PATH_PROPERTY);
        if (folder != null && !folder.isEmpty()) {
            System.load(new File(folder, System.mapLibraryName("tessera")).getAbsolutePath());
        } else {
            System.loadLibrary("tessera");
        }
        loaded = true;
    }
}
