package com.velnor.tessera;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;

/** The number of threads of this process, Java or not. */
final class ProcessThreads {
    private ProcessThreads() {}

    static int count() {
        try {
            for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
                if (line.startsWith("Threads:")) return Integer.parseInt(line.substring(8).trim());
            }
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
        throw new IllegalStateException("no thread count in /proc/self/status");
    }
}
