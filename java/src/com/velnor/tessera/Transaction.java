package com.velnor.tessera;

/**
 * The parameters of {@link WrapperIDevice#startTransaction(Transaction)}. The fields start at
 * the model's defaults; set what the transaction needs. Byte fields left null or empty keep the
 * device's defaults.
 */
public final class Transaction {
    /** Seconds the device waits for the card (low byte used). */
    public int timeout = 60;
    /** The OR of {@link PaymentMethod} bits; see {@link PaymentMethod#bits}. */
    public int paymentMethods;
    /** Quick-chip processing. */
    public boolean quickChip;
    /** Only EMV (no fallback to the stripe). */
    public boolean emvOnly;
    /** Suppress the signature request for stripe cards that have a chip. */
    public boolean preventMSRSignatureForCardWithICC;
    /** Do not show the thank-you message. */
    public boolean suppressThankYouMessage;
    /** Show the amount during quick-chip processing. */
    public boolean displayAmountForQuickChip;
    /** Which final message to show instead of the device's own (low byte used). */
    public int overrideFinalTransactionMessage;
    /** The format of the EMV response (low byte used). */
    public int emvResponseFormat;
    /** The transaction type (low byte used). */
    public int transactionType;
    /** The amount as decimal text, for example "1.50". */
    public String amount = "0";
    /** The cash-back amount as decimal text. */
    public String cashBack = "0";
    /** The currency code. */
    public byte[] currencyCode;
    /** The currency exponent. */
    public byte[] currencyExponent;
    /** The transaction category. */
    public byte[] transactionCategory;
    /** The merchant category. */
    public byte[] merchantCategory;
    /** The merchant identifier. */
    public byte[] merchantID;
    /** Merchant data passed through to the device. */
    public byte[] merchantCustomData;
    /** Manual entry type (low byte used). */
    public int manualEntryType;
    /** Manual entry format (low byte used). */
    public int manualEntryFormat;
    /** Manual entry sound (low byte used). */
    public int manualEntrySound;
    /** Apple VAS mode: 1 single, 2 dual, 3 VAS only. */
    public int appleVASMode = 2;
    /** Apple VAS protocol: 1 URL, 2 full. */
    public int appleVASProtocol = 2;
    /** Tip mode (low byte used). */
    public int tipMode;
    /** The display modes of the six tip choices (low byte used). */
    public final int[] tipDisplayModes = new int[6];
    /** The values of the six tip choices. */
    public final String[] tipValues = {"", "", "", "", "", ""};

    /** A transaction with the default parameters. */
    public Transaction() {}

    /**
     * The JSON text that {@link WrapperIDevice#StartTransaction(long, String)} takes.
     *
     * @return the text
     */
    public String toJson() {
        Json.Writer json = new Json.Writer()
                .put("Timeout", timeout)
                .put("PaymentMethods", paymentMethods)
                .put("QuickChip", quickChip)
                .put("EMVOnly", emvOnly)
                .put("Amount", amount)
                .put("CashBack", cashBack)
                .put("OverrideFinalTransactionMessage", overrideFinalTransactionMessage)
                .put("SuppressThankYouMessage", suppressThankYouMessage)
                .put("DisplayAmountForQuickChip", displayAmountForQuickChip)
                .put("PreventMSRSignatureForCardWithICC", preventMSRSignatureForCardWithICC)
                .put("EMVResponseFormat", emvResponseFormat)
                .put("TransactionType", transactionType)
                .putHex("CurrencyCode", currencyCode)
                .putHex("CurrencyExponent", currencyExponent)
                .putHex("MerchantCategory", merchantCategory)
                .putHex("MerchantCustomData", merchantCustomData)
                .putHex("MerchantID", merchantID)
                .putHex("TransactionCategory", transactionCategory)
                .put("ManualEntryType", manualEntryType)
                .put("ManualEntryFormat", manualEntryFormat)
                .put("ManualEntrySound", manualEntrySound)
                .put("AppleVASMode", appleVASMode)
                .put("AppleVASProtocol", appleVASProtocol)
                .put("TipMode", tipMode);
        for (int i = 0; i < 6; i++) {
            json.put("Tip" + (i + 1) + "DisplayMode", tipDisplayModes[i]);
            json.put("Tip" + (i + 1) + "Value", tipValues[i]);
        }
        return json.end();
    }
}
