package com.velnor.tessera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Simulated message-schema readers behind TLS and secure WebSockets that demand a client
 * certificate, through the Java binding. The binding has no call for trust anchors: liborbdev
 * trusts OpenSSL's default locations, which the environment variable SSL_CERT_FILE names (set for
 * this JVM by the test run); the test puts the simulator's CA there before the first link opens.
 */
class SecuredReaderEndToEndTest {
    @TempDir
    Path folder;

    private static void run(String... command) throws Exception {
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(p.getInputStream().readAllBytes());
        assertTrue(p.waitFor(60, TimeUnit.SECONDS), "keytool did not end");
        assertEquals(0, p.exitValue(), output);
    }

    /** A self-signed client certificate in a PKCS#12 file, and the certificate alone (PEM). */
    private Path clientCertificate(Path certificatePem) throws Exception {
        String keytool = Paths.get(System.getProperty("java.home"), "bin", "keytool").toString();
        Path store = folder.resolve("till.p12");
        run(keytool, "-genkeypair", "-alias", "till", "-keyalg", "EC", "-groupname", "secp256r1",
                "-dname", "CN=till", "-validity", "2", "-storetype", "PKCS12", "-keystore",
                store.toString(), "-storepass", "secret", "-keypass", "secret");
        run(keytool, "-exportcert", "-rfc", "-alias", "till", "-keystore", store.toString(),
                "-storepass", "secret", "-file", certificatePem.toString());
        return store;
    }

    @Test
    void deviceWithACertificateOpensAndAnswersOverTlsAndWss() throws Exception {
        Path clientCa = folder.resolve("till.pem");
        byte[] pkcs12 = Files.readAllBytes(clientCertificate(clientCa));
        try (Simulator simulator = new Simulator("--usb", "0", "--tcp", "0", "--serial", "0",
                "--swipe", "0", "--tls", "1", "--wss", "1", "--client-ca", clientCa.toString())) {
            String trustFile = System.getenv("SSL_CERT_FILE");
            assertNotNull(trustFile, "the test run names the JVM's trust file");
            Files.copy(Paths.get(simulator.where("ca")), Paths.get(trustFile),
                    StandardCopyOption.REPLACE_EXISTING);
            String tls = simulator.where("tls0");
            String wss = simulator.where("wss0");

            // Before any certificate was loaded the readers refuse the link.
            WrapperIDevice bare = CoreAPI.getDevice(DeviceType.ORB, ConnectionType.TLS12, tls);
            assertNotNull(bare);
            assertFalse(bare.getDeviceControl().open());
            CoreAPI.releaseDevice(bare);

            Object[][] cases = {
                {ConnectionType.TLS12, tls, "Simulated Card Reader (TLS)"},
                {ConnectionType.WS, wss, "Simulated Card Reader (WSS)"},
                {ConnectionType.WS_TRUST, wss, "Simulated Card Reader (WSS)"},
            };
            for (Object[] c : cases) {
                ConnectionType type = (ConnectionType) c[0];
                WrapperIDevice device = CoreAPI.getDevice(DeviceType.ORB, type, (String) c[1],
                        "PKCS12", pkcs12, "secret");
                assertNotNull(device, type.toString());
                assertEquals(type, device.getConnectionInfo().getConnectionType());
                assertTrue(device.getDeviceControl().open(), type.toString());
                // A value the reader reports over the link.
                assertEquals(c[2],
                        device.getDeviceConfiguration().getDeviceInfo(InfoType.DEVICE_MODEL),
                        type.toString());
                assertTrue(device.getDeviceControl().close());
                CoreAPI.releaseDevice(device);
            }
            // A certificate that cannot be loaded gives no device.
            assertEquals(0, CoreAPI.GetDeviceWithCertificate(DeviceType.ORB.value(),
                    ConnectionType.TLS12.value(), tls, "PKCS12", "0102", "secret"));
        }
    }
}
