package com.velnor.tessera;

import java.util.HashMap;
import java.util.Map;

/**
 * The flat JSON objects that the native methods take and return: keys with string, integer and
 * boolean values. Kept here rather than taken from a JSON library so that the jar needs nothing
 * beside it.
 */
final class Json {
    private Json() {}

    /** Builds one object. */
    static final class Writer {
        private final StringBuilder text = new StringBuilder("{");

        Writer put(String key, long value) {
            key(key).append(value);
            return this;
        }

        Writer put(String key, boolean value) {
            key(key).append(value);
            return this;
        }

        Writer put(String key, String value) {
            key(key);
            quote(value == null ? "" : value);
            return this;
        }

        /** Bytes as upper-case hex text. */
        Writer putHex(String key, byte[] value) {
            return put(key, hex(value));
        }

        String end() {
            return text.append('}').toString();
        }

        private StringBuilder key(String key) {
            if (text.length() > 1) text.append(',');
            quote(key);
            return text.append(':');
        }

        private void quote(String value) {
            text.append('"');
            for (int i = 0; i < value.length(); i++) {
                char c = value.charAt(i);
                switch (c) {
                    case '"':
                        text.append("\\\"");
                        break;
                    case '\\':
                        text.append("\\\\");
                        break;
                    case '\n':
                        text.append("\\n");
                        break;
                    case '\r':
                        text.append("\\r");
                        break;
                    case '\t':
                        text.append("\\t");
                        break;
                    default:
                        if (c < 0x20) {
                            text.append(String.format("\\u%04x", (int) c));
                        } else {
                            text.append(c);
                        }
                }
            }
            text.append('"');
        }
    }

    /**
     * Reads one flat object: values become String, Long, Boolean or null.
     *
     * @return the keys and values, or null when the text is no such object
     */
    static Map<String, Object> parseObject(String text) {
        if (text == null) return null;
        try {
            Parser parser = new Parser(text);
            Map<String, Object> object = parser.object();
            parser.skipBlanks();
            return parser.atEnd() ? object : null;
        } catch (IllegalArgumentException | IndexOutOfBoundsException e) {
            return null;
        }
    }

    static String string(Map<String, Object> object, String key) {
        Object value = object.get(key);
        return value instanceof String ? (String) value : "";
    }

    static long number(Map<String, Object> object, String key) {
        Object value = object.get(key);
        return value instanceof Long ? (Long) value : 0;
    }

    static boolean flag(Map<String, Object> object, String key) {
        return Boolean.TRUE.equals(object.get(key));
    }

    static String hex(byte[] bytes) {
        if (bytes == null) return "";
        StringBuilder text = new StringBuilder(bytes.length * 2);
        for (byte b : bytes) {
            text.append(Character.toUpperCase(Character.forDigit((b >> 4) & 0xF, 16)));
            text.append(Character.toUpperCase(Character.forDigit(b & 0xF, 16)));
        }
        return text.toString();
    }

    /** The bytes of hex text; null when the text is not an even number of hex digits. */
    static byte[] unhex(String text) {
        if (text == null || text.length() % 2 != 0) return null;
        byte[] bytes = new byte[text.length() / 2];
        for (int i = 0; i < bytes.length; i++) {
            int high = Character.digit(text.charAt(2 * i), 16);
            int low = Character.digit(text.charAt(2 * i + 1), 16);
            if (high < 0 || low < 0) return null;
            bytes[i] = (byte) (high << 4 | low);
        }
        return bytes;
    }

    private static final class Parser {
        private final String text;
        private int at;

        Parser(String text) {
            this.text = text;
        }

        boolean atEnd() {
            return at == text.length();
        }

        void skipBlanks() {
            while (at < text.length() && " \t\r\n".indexOf(text.charAt(at)) >= 0) at++;
        }

        private void expect(char c) {
            skipBlanks();
            if (text.charAt(at) != c) throw new IllegalArgumentException("expected " + c);
            at++;
        }

        Map<String, Object> object() {
            Map<String, Object> object = new HashMap<>();
            expect('{');
            skipBlanks();
            if (text.charAt(at) == '}') {
                at++;
                return object;
            }
            while (true) {
                skipBlanks();
                String key = string();
                expect(':');
                object.put(key, value());
                skipBlanks();
                char c = text.charAt(at++);
                if (c == '}') return object;
                if (c != ',') throw new IllegalArgumentException("expected , or }");
            }
        }

        private Object value() {
            skipBlanks();
            char c = text.charAt(at);
            if (c == '"') return string();
            if (text.startsWith("true", at)) {
                at += 4;
                return Boolean.TRUE;
            }
            if (text.startsWith("false", at)) {
                at += 5;
                return Boolean.FALSE;
            }
            if (text.startsWith("null", at)) {
                at += 4;
                return null;
            }
            int start = at;
            if (c == '-') at++;
            while (at < text.length() && Character.isDigit(text.charAt(at))) at++;
            if (at == start || (at == start + 1 && c == '-')) {
                throw new IllegalArgumentException("no value");
            }
            return Long.parseLong(text.substring(start, at));
        }

        private String string() {
            if (text.charAt(at) != '"') throw new IllegalArgumentException("expected string");
            at++;
            StringBuilder value = new StringBuilder();
            while (true) {
                char c = text.charAt(at++);
                if (c == '"') return value.toString();
                if (c != '\\') {
                    value.append(c);
                    continue;
                }
                char escaped = text.charAt(at++);
                switch (escaped) {
                    case 'b':
                        value.append('\b');
                        break;
                    case 'f':
                        value.append('\f');
                        break;
                    case 'n':
                        value.append('\n');
                        break;
                    case 'r':
                        value.append('\r');
                        break;
                    case 't':
                        value.append('\t');
                        break;
                    case 'u':
                        value.append((char) Integer.parseInt(text.substring(at, at + 4), 16));
                        at += 4;
                        break;
                    default:
                        value.append(escaped);
                }
            }
        }
    }
}
