import com.velnor.tessera.ConnectionType;
import com.velnor.tessera.CoreAPI;
import com.velnor.tessera.DeviceCapability;
import com.velnor.tessera.DeviceInfo;
import com.velnor.tessera.DeviceType;
import com.velnor.tessera.EventType;
import com.velnor.tessera.PaymentMethod;
import com.velnor.tessera.Transaction;
import com.velnor.tessera.WrapperIDevice;
import com.velnor.tessera.WrapperIDeviceControl;
import java.io.FileWriter;
import java.io.IOException;
import java.util.ArrayList;
import java.util.EnumSet;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * The Java binding in a few steps: lists the readers of both families, opens the first
 * message-schema reader, runs a transaction of 1.50 (answering its authorisation request) and
 * prints the events; then opens the first swipe reader and takes a swipe. Under the demo script
 * the simulator swipes a card when asked through its command pipe (TESSERA_SIM_COMMANDS);
 * otherwise the demo waits the given number of seconds for a real swipe (none by default).
 *
 * <p>Run with the folder of libtessera.so as com.velnor.tessera.library.path, from that folder
 * (the device libraries are found beside it): {@code java
 * -Dcom.velnor.tessera.library.path=build/lib -cp tessera.jar:tessera-demo.jar TesseraDemo
 * [seconds to wait for a swipe]}. Card data is not printed: hex payloads are shown by length.
 */
public final class TesseraDemo {
    private static final class Event {
        final EventType type;
        final String data;

        Event(long type, String data) {
            this.type = EventType.fromValue(type);
            this.data = data;
        }
    }

    private TesseraDemo() {}

    private static boolean isText(EventType type) {
        switch (type) {
            case CONNECTION_STATE:
            case TRANSACTION_STATUS:
            case DISPLAY_MESSAGE:
            case OPERATION_STATUS:
            case DEVICE_EVENT:
            case USER_EVENT:
            case FEATURE_STATUS:
            case NFC_EVENT:
                return true;
            default:
                return false;
        }
    }

    private static void print(Event event) {
        if (isText(event.type)) {
            // A transaction status may carry detail data after a comma: show only the status.
            String text = event.type == EventType.TRANSACTION_STATUS
                    ? event.data.split(",", 2)[0] : event.data;
            System.out.println("  event " + event.type + ": " + text);
        } else {
            System.out.println("  event " + event.type + ": " + event.data.length() / 2 + " bytes");
        }
    }

    private static boolean isFinal(String status) {
        return status.startsWith("transaction_completed") || status.startsWith("transaction_error")
                || status.startsWith("transaction_failed") || status.startsWith("timed_out")
                || status.startsWith("transaction_cancelled") || status.startsWith("host_cancelled")
                || status.startsWith("transaction_not_accepted");
    }

    private static void transaction(WrapperIDevice device) throws InterruptedException {
        BlockingQueue<Event> events = new LinkedBlockingQueue<>();
        device.subscribeAll((type, data) -> events.add(new Event(type, data)));
        WrapperIDeviceControl control = device.getDeviceControl();
        System.out.println("opening " + device.getName());
        if (control == null || !control.open()) {
            System.out.println("  could not open it");
            return;
        }
        DeviceInfo info = device.getDeviceInfo();
        DeviceCapability capability = device.getDeviceCapabilities();
        System.out.println("  " + info);
        System.out.println("  " + capability);
        Transaction transaction = new Transaction();
        transaction.amount = "1.50";
        transaction.timeout = 30;
        transaction.paymentMethods = PaymentMethod.bits(EnumSet.of(PaymentMethod.MSR,
                PaymentMethod.CONTACT, PaymentMethod.CONTACTLESS));
        System.out.println("transaction of 1.50: " + (device.startTransaction(transaction)
                ? "started" : "not started"));
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
        while (true) {
            Event event = events.poll(end - System.nanoTime(), TimeUnit.NANOSECONDS);
            if (event == null) {
                System.out.println("  no final status within 30 s");
                break;
            }
            print(event);
            if (event.type == EventType.AUTHORIZATION_REQUEST) {
                // The host approves: authorisation response code "00".
                System.out.println("  authorising: "
                        + (device.sendAuthorization("8A023030") ? "sent" : "failed"));
            }
            if (event.type == EventType.TRANSACTION_STATUS && isFinal(event.data)) break;
        }
        device.unsubscribeAll();
        control.close();
    }

    /** Asks the simulator of the demo script, if there is one, to swipe a card; whether it did. */
    private static boolean simulatorSwipe() {
        String commands = System.getenv("TESSERA_SIM_COMMANDS");
        if (commands == null || commands.isEmpty()) return false;
        try (FileWriter simulator = new FileWriter(commands)) {
            simulator.write("swipe swipe0 iso\n");
            return true;
        } catch (IOException e) {
            return false;
        }
    }

    private static void swipe(WrapperIDevice device, int seconds) throws InterruptedException {
        BlockingQueue<Event> events = new LinkedBlockingQueue<>();
        device.subscribeAll((type, data) -> events.add(new Event(type, data)));
        WrapperIDeviceControl control = device.getDeviceControl();
        System.out.println("opening " + device.getName());
        if (control == null || !control.open()) {
            System.out.println("  could not open it");
            return;
        }
        System.out.println("  " + device.getDeviceInfo());
        if (simulatorSwipe()) {
            System.out.println("the simulator swipes a card");
            seconds = Math.max(seconds, 10);
        } else {
            System.out.println("waiting " + seconds + " s for a swipe");
        }
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        Event event;
        while ((event = events.poll(end - System.nanoTime(), TimeUnit.NANOSECONDS)) != null) {
            if (event.type == EventType.CARD_DATA) {
                // The card-data text: fields separated by vertical bars (not printed).
                System.out.println("  event CARD_DATA: "
                        + event.data.split("\\|", -1).length + " fields (not shown)");
                break;
            }
            print(event);
        }
        device.unsubscribeAll();
        control.close();
    }

    /**
     * Runs the demonstration.
     *
     * @param args optionally the seconds to wait for a swipe (default 0: do not wait)
     * @throws InterruptedException when interrupted while waiting for events
     */
    public static void main(String[] args) throws InterruptedException {
        int swipeSeconds = args.length > 0 ? Integer.parseInt(args[0]) : 0;
        System.out.println("API version " + CoreAPI.getAPIVersion());
        List<WrapperIDevice> devices = new ArrayList<>();
        for (DeviceType type : new DeviceType[] {DeviceType.SWR, DeviceType.ORB}) {
            List<ConnectionType> types = CoreAPI.getConnectionTypes(type);
            System.out.println(type + " connection types: " + types);
            for (WrapperIDevice device : CoreAPI.getDeviceList(type)) {
                System.out.println("  " + device.getName() + " at " + device.getConnectionInfo());
                devices.add(device);
            }
        }
        WrapperIDevice orb = null;
        WrapperIDevice swr = null;
        for (WrapperIDevice device : devices) {
            DeviceType family = device.getConnectionInfo().getDeviceType();
            if (family == DeviceType.ORB && orb == null) orb = device;
            if (family == DeviceType.SWR && swr == null) swr = device;
        }
        if (orb != null) transaction(orb);
        if (swr != null) swipe(swr, swipeSeconds);
        if (devices.isEmpty()) System.out.println("no readers found");
        CoreAPI.releaseDeviceList(devices);
    }
}
