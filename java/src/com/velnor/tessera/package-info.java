/**
 * The Java binding of the card-reader SDK: {@link com.velnor.tessera.CoreAPI} lists readers of
 * both families, {@link com.velnor.tessera.WrapperIDevice} runs transactions and delivers events,
 * {@link com.velnor.tessera.WrapperIDeviceControl} opens, closes and commands a reader, and
 * {@link com.velnor.tessera.WrapperIDeviceConfiguration} configures it.
 *
 * <p>Each class declares the library's native methods (capitalised names, working on 64-bit
 * handles with requests and results as JSON text) and typed methods on top (lower-case names,
 * working on objects, enumerations and records). See {@link com.velnor.tessera.TesseraLibrary}
 * for how the native library is found.
 *
 * <pre>{@code
 * for (WrapperIDevice device : CoreAPI.getDeviceList(DeviceType.ORB)) {
 *     device.subscribeAll((type, data) ->
 *             System.out.println(EventType.fromValue(type) + " " + data));
 *     if (device.getDeviceControl().open()) {
 *         Transaction transaction = new Transaction();
 *         transaction.amount = "1.50";
 *         transaction.paymentMethods = PaymentMethod.bits(EnumSet.of(PaymentMethod.CONTACT));
 *         device.startTransaction(transaction);
 *     }
 * }
 * }</pre>
 */
package com.velnor.tessera;
