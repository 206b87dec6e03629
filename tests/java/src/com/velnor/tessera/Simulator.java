package com.velnor.tessera;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * The standalone simulator (tessera-sim) in a process of its own, for end-to-end tests. Its USB
 * bus is the socket named by TESSERA_SIM_HID in this JVM's environment (the test sets it, and
 * puts the hidapi stand-in on LD_LIBRARY_PATH, before the JVM starts); commands go to its
 * standard input.
 */
final class Simulator implements AutoCloseable {
    private final Process process;
    private final Writer input;
    private final BlockingQueue<String> lines = new LinkedBlockingQueue<>();
    private final Map<String, String> readers = new LinkedHashMap<>();

    /** One message-schema reader (product 2020) on USB and nothing else, 20 ms per step. */
    static Simulator messageSchemaReaderOnUsb() throws IOException, InterruptedException {
        return new Simulator("--usb", "1", "--pid", "2020", "--tcp", "0", "--serial", "0",
                "--swipe", "0", "--step-ms", "20");
    }

    /** The one reader of the family that CoreAPI lists; fails the test unless there is one. */
    static WrapperIDevice onlyReader(DeviceType family) {
        List<WrapperIDevice> devices = CoreAPI.getDeviceList(family);
        org.junit.jupiter.api.Assertions.assertEquals(1, devices.size(),
                "one simulated reader of the family " + family);
        return devices.get(0);
    }

    /**
     * Starts the simulator with options such as "--usb", "1" and waits (at most 20 s) for it to
     * list its readers.
     */
    Simulator(String... options) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        command.add(System.getProperty("tesseraj.simulator"));
        command.add("--socket");
        command.add(System.getenv("TESSERA_SIM_HID"));
        for (String option : options) command.add(option);
        process = new ProcessBuilder(command).redirectErrorStream(true).start();
        input = new OutputStreamWriter(process.getOutputStream(), StandardCharsets.UTF_8);
        Thread reader = new Thread(() -> {
            try (BufferedReader output = new BufferedReader(
                    new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
                String line;
                while ((line = output.readLine()) != null) lines.add(line);
            } catch (IOException e) {
                lines.add("error: " + e);
            }
        }, "simulator output");
        reader.setDaemon(true);
        reader.start();
        while (true) {
            String line = lines.poll(20, TimeUnit.SECONDS);
            if (line == null) {
                close();
                throw new IllegalStateException("the simulator did not get ready");
            }
            if (line.equals("ready")) break;
            String[] words = line.trim().split("\\s+", 3);
            if (words.length == 3 && !line.startsWith("export")) readers.put(words[0], words[2]);
            if (words.length == 2 && words[0].equals("ca")) readers.put("ca", words[1]);
        }
    }

    /**
     * What the simulator listed for a reader (its address and details), by name; "ca": the file
     * of the test CA behind its TLS and WSS readers.
     */
    String where(String name) {
        return readers.get(name);
    }

    /**
     * Sends a command line and waits (at most 10 s) for the simulator's answer that starts with
     * reply; that answer.
     */
    String command(String line, String reply) throws IOException, InterruptedException {
        input.write(line + "\n");
        input.flush();
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
        while (true) {
            String answer = lines.poll(end - System.nanoTime(), TimeUnit.NANOSECONDS);
            if (answer == null) throw new IllegalStateException("no answer to " + line);
            if (answer.startsWith(reply)) return answer;
            if (answer.startsWith("error")) throw new IllegalStateException(line + ": " + answer);
        }
    }

    /** Sends command lines without waiting for their answers. */
    void send(String line, int times) throws IOException {
        for (int i = 0; i < times; i++) input.write(line + "\n");
        input.flush();
    }

    @Override
    public void close() throws InterruptedException {
        try {
            input.write("quit\n");
            input.flush();
        } catch (IOException e) {
            // already gone
        }
        if (!process.waitFor(10, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            process.waitFor(10, TimeUnit.SECONDS);
        }
    }
}
