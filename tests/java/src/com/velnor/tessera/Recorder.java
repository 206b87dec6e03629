package com.velnor.tessera;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/** An event handler that keeps what it receives, for tests. */
final class Recorder implements EventHandler {
    /** One event as received. */
    static final class Event {
        final long type;
        final String data;
        final Thread thread;
        final long nanos;

        Event(long type, String data) {
            this.type = type;
            this.data = data;
            this.thread = Thread.currentThread();
            this.nanos = System.nanoTime();
        }

        @Override
        public String toString() {
            return type + ":" + data;
        }
    }

    private final List<Event> events = new ArrayList<>();

    @Override
    public synchronized void OnEvent(long eventType, String data) {
        events.add(new Event(eventType, data));
        notifyAll();
    }

    synchronized List<Event> events() {
        return new ArrayList<>(events);
    }

    synchronized int count() {
        return events.size();
    }

    /** The texts of the events of one type, in arrival order. */
    synchronized List<String> texts(EventType type) {
        List<String> texts = new ArrayList<>();
        for (Event event : events) {
            if (event.type == type.value()) texts.add(event.data);
        }
        return texts;
    }

    /** Waits (at most timeoutMs) until at least n events arrived; whether they did. */
    synchronized boolean awaitCount(int n, long timeoutMs) throws InterruptedException {
        long end = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMs);
        while (events.size() < n) {
            long left = end - System.nanoTime();
            if (left <= 0) return false;
            TimeUnit.NANOSECONDS.timedWait(this, left);
        }
        return true;
    }

    /** Waits (at most timeoutMs) until an event of type arrived; whether one did. */
    synchronized boolean awaitType(EventType type, long timeoutMs) throws InterruptedException {
        long end = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMs);
        while (texts(type).isEmpty()) {
            long left = end - System.nanoTime();
            if (left <= 0) return false;
            TimeUnit.NANOSECONDS.timedWait(this, left);
        }
        return true;
    }

    /** Waits (at most timeoutMs) until an event of type with text arrived; whether it did. */
    synchronized boolean await(EventType type, String text, long timeoutMs)
            throws InterruptedException {
        long end = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMs);
        while (!texts(type).contains(text)) {
            long left = end - System.nanoTime();
            if (left <= 0) return false;
            TimeUnit.NANOSECONDS.timedWait(this, left);
        }
        return true;
    }
}
