package com.velnor.tessera;

import java.security.GeneralSecurityException;
import java.util.Arrays;
import javax.crypto.Cipher;
import javax.crypto.SecretKey;

/** AES-CMAC (RFC 4493), as an application computes the MAC of a secured command. */
final class Cmac {
    private Cmac() {}

    /** A raw AES key, as the cipher takes it. */
    private static final class AesKey implements SecretKey {
        private static final long serialVersionUID = 1L;
        private final byte[] bytes;

        AesKey(byte[] bytes) {
            this.bytes = bytes.clone();
        }

        @Override
        public String getAlgorithm() {
            return "AES";
        }

        @Override
        public String getFormat() {
            return "RAW";
        }

        @Override
        public byte[] getEncoded() {
            return bytes.clone();
        }
    }

    private static byte[] doubled(byte[] block) {
        byte[] out = new byte[16];
        for (int i = 0; i < 16; i++) {
            out[i] = (byte) (block[i] << 1 | (i + 1 < 16 ? (block[i + 1] & 0xFF) >>> 7 : 0));
        }
        if ((block[0] & 0x80) != 0) out[15] ^= (byte) 0x87;
        return out;
    }

    /** The 16-byte AES-CMAC of data under a 16-byte key. */
    static byte[] aes(byte[] key, byte[] data) {
        try {
            Cipher aes = Cipher.getInstance("AES/ECB/NoPadding");
            aes.init(Cipher.ENCRYPT_MODE, new AesKey(key));
            byte[] k1 = doubled(aes.doFinal(new byte[16]));
            byte[] k2 = doubled(k1);
            int blocks = Math.max(1, (data.length + 15) / 16);
            boolean whole = data.length > 0 && data.length % 16 == 0;
            byte[] last = Arrays.copyOfRange(data, (blocks - 1) * 16, blocks * 16);
            if (!whole) last[data.length - (blocks - 1) * 16] = (byte) 0x80;
            byte[] subkey = whole ? k1 : k2;
            byte[] x = new byte[16];
            for (int b = 0; b < blocks; b++) {
                for (int i = 0; i < 16; i++) {
                    x[i] ^= b + 1 < blocks ? data[b * 16 + i] : (byte) (last[i] ^ subkey[i]);
                }
                x = aes.doFinal(x);
            }
            return x;
        } catch (GeneralSecurityException e) {
            throw new IllegalStateException(e);
        }
    }
}
