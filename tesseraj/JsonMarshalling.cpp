/*
 * Reads request records of the device model from JSON object text and writes result records back
 * as JSON text. Every reader parses with parseObject and wraps the object in a Keys view. It fills
 * the required keys first and returns nothing as soon as one is absent or mistyped, then reads
 * optional keys whose failures keep the record's values. Keys borrows the parsed object, so it
 * must not outlive that json value. Each writer builds one json object from a record's fields and
 * passes it to write.
 */
#include "JsonMarshalling.h"

#include <nlohmann/json.hpp>

#include "stdafx.h"

namespace tesseraj {

namespace {

using nlohmann::json;

// Parses text as a JSON object; nothing for anything else.
std::optional<json> parseObject(const std::string& text) {
    // The false argument turns exceptions off, so unparsable text gives a discarded value instead
    // of a throw; the null callback accepts every element.
    json value = json::parse(text, nullptr, false);
    // Arrays, numbers, strings and other non-object roots are rejected along with unparsable text.
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// The keys of one request object. Each read returns whether the key was there with the type
// asked for; the target is left alone otherwise.
class Keys {
  public:
    explicit Keys(const json& object) : object_(object) {}

    // Only integer JSON numbers count, so 3.5 or the string "3" return false and leave out
    // unchanged.
    bool number(const char* key, long long& out) const {
        auto it = object_.find(key);
        if (it == object_.end() || !it->is_number_integer()) return false;
        // Unsigned values are read through the unsigned getter before conversion to long long.
        out = it->is_number_unsigned() ? static_cast<long long>(it->get<unsigned long long>())
                                       : it->get<long long>();
        return true;
    }
    // The low byte of a number.
    bool byte(const char* key, unsigned char& out) const {
        long long value = 0;
        if (!number(key, value)) return false;
        // No range check is made. For example, 300 (0x12C) gives 0x2C = 44, and -1 gives 255.
        out = static_cast<unsigned char>(value & 0xFF);
        return true;
    }
    bool flag(const char* key, bool& out) const {
        auto it = object_.find(key);
        if (it == object_.end() || !it->is_boolean()) return false;
        out = it->get<bool>();
        return true;
    }
    bool text(const char* key, std::string& out) const {
        auto it = object_.find(key);
        if (it == object_.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    }
    // The hex decoding of a string.
    bool hex(const char* key, std::vector<unsigned char>& out) const {
        std::string value;
        if (!text(key, value)) return false;
        // Any string counts as present, and whatever H2BV makes of it is stored without further
        // checks.
        out = H2BV(value);
        return true;
    }
    // Optional hex: an absent key, another type or an empty string keep the default.
    void optionalHex(const char* key, std::vector<unsigned char>& out) const {
        std::string value;
        if (text(key, value) && !value.empty()) out = H2BV(value);
    }
    template <typename Enum>
    bool enumeration(const char* key, Enum& out) const {
        long long value = 0;
        if (!number(key, value)) return false;
        // Goes through int with no check that the value names one of the enum's enumerators.
        out = static_cast<Enum>(static_cast<int>(value));
        return true;
    }

  private:
    // A borrowed reference: the json value passed to the constructor must stay alive while this
    // object is used.
    const json& object_;
};

// Indent -1 writes one line with no whitespace between tokens, and ensure_ascii false keeps
// non-ASCII characters as raw UTF-8, which toJString decodes.
std::string write(const json& object) {
    // Text from a device that is not UTF-8 is written with U+FFFD rather than failing.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// Timeout, PaymentMethods, QuickChip, EMVOnly and Amount are required. Every other key is optional
// and leaves the default-constructed field as it is, except CashBack.
std::optional<TESSERA::ITransaction> readTransaction(const std::string& text) {
    auto object = parseObject(text);
    if (!object) return std::nullopt;
    const Keys keys(*object);
    TESSERA::ITransaction t;
    // Read as a full number and narrowed below, because PaymentMethods is stored as an int rather
    // than a byte.
    long long paymentMethods = 0;
    // Evaluation stops at the first failing key, so the later required fields stay unread; t is
    // discarded anyway.
    if (!keys.byte("Timeout", t.Timeout) || !keys.number("PaymentMethods", paymentMethods) ||
        !keys.flag("QuickChip", t.QuickChip) || !keys.flag("EMVOnly", t.EMVOnly) ||
        !keys.text("Amount", t.Amount)) {
        return std::nullopt;
    }
    t.PaymentMethods = static_cast<int>(paymentMethods);
    // A missing or non-string CashBack becomes "0" instead of keeping the record's value.
    if (!keys.text("CashBack", t.CashBack)) t.CashBack = "0";
    keys.byte("OverrideFinalTransactionMessage", t.OverrideFinalTransactionMessage);
    keys.flag("SuppressThankYouMessage", t.SuppressThankYouMessage);
    keys.flag("DisplayAmountForQuickChip", t.DisplayAmountForQuickChip);
    keys.flag("PreventMSRSignatureForCardWithICC", t.PreventMSRSignatureForCardWithICC);
    keys.byte("EMVResponseFormat", t.EMVResponseFormat);
    keys.byte("TransactionType", t.TransactionType);
    keys.optionalHex("CurrencyCode", t.CurrencyCode);
    keys.optionalHex("CurrencyExponent", t.CurrencyExponent);
    keys.optionalHex("MerchantCategory", t.MerchantCategory);
    keys.optionalHex("MerchantCustomData", t.MerchantCustomData);
    keys.optionalHex("MerchantID", t.MerchantID);
    keys.optionalHex("TransactionCategory", t.TransactionCategory);
    keys.byte("ManualEntryType", t.ManualEntryType);
    keys.byte("ManualEntryFormat", t.ManualEntryFormat);
    keys.byte("ManualEntrySound", t.ManualEntrySound);
    keys.enumeration("AppleVASMode", t.AppleVASMode);
    keys.enumeration("AppleVASProtocol", t.AppleVASProtocol);
    keys.byte("TipMode", t.TipMode);
    // These pointer tables let one loop reach the six numbered tip fields. Index i maps to key
    // suffix i + 1; for example, i = 0 reads "Tip1DisplayMode" into Tip1DisplayMode.
    unsigned char* const displayModes[] = {&t.Tip1DisplayMode, &t.Tip2DisplayMode,
                                           &t.Tip3DisplayMode, &t.Tip4DisplayMode,
                                           &t.Tip5DisplayMode, &t.Tip6DisplayMode};
    std::string* const values[] = {&t.Tip1Value, &t.Tip2Value, &t.Tip3Value,
                                   &t.Tip4Value, &t.Tip5Value, &t.Tip6Value};
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i + 1);
        // The temporary key string lives until the end of the full expression, so its c_str stays
        // valid for the whole call.
        keys.byte(("Tip" + n + "DisplayMode").c_str(), *displayModes[i]);
    }
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i + 1);
        keys.text(("Tip" + n + "Value").c_str(), *values[i]);
    }
    return t;
}

std::optional<TESSERA::PINRequest> readPINRequest(const std::string& text) {
    auto object = parseObject(text);
    if (!object) return std::nullopt;
    const Keys keys(*object);
    TESSERA::PINRequest r;
    // All seven keys are required, PAN as a string, and no check relates MinLength to MaxLength.
    if (!keys.byte("MaxLength", r.MaxLength) || !keys.byte("MinLength", r.MinLength) ||
        !keys.byte("PINMode", r.PINMode) || !keys.byte("Timeout", r.Timeout) ||
        !keys.byte("Tone", r.Tone) || !keys.byte("Format", r.Format) || !keys.text("PAN", r.PAN)) {
        return std::nullopt;
    }
    return r;
}

std::optional<TESSERA::PANRequest> readPANRequest(const std::string& text) {
    auto object = parseObject(text);
    if (!object) return std::nullopt;
    const Keys keys(*object);
    TESSERA::PANRequest r;
    // Here PaymentMethods is read as an enumeration, unlike the int field of the transaction.
    if (!keys.byte("Timeout", r.Timeout) || !keys.enumeration("PaymentMethods", r.PaymentMethods)) {
        return std::nullopt;
    }
    return r;
}

std::optional<TESSERA::ImageData> readImageData(const std::string& text) {
    auto object = parseObject(text);
    if (!object) return std::nullopt;
    const Keys keys(*object);
    // Type starts as bitmap only so that it is initialised; a missing Type returns nothing before
    // the value is used.
    TESSERA::ImageType type = TESSERA::IMAGE_TYPE_BITMAP;
    std::vector<unsigned char> data;
    std::vector<unsigned char> background;
    // BackgroundColor is required here as hex text, not optional as in the transaction.
    if (!keys.enumeration("Type", type) || !keys.hex("Data", data) ||
        !keys.hex("BackgroundColor", background)) {
        return std::nullopt;
    }
    // The constructor receives type and data, and BackgroundColor is set on the record afterwards.
    TESSERA::ImageData image(type, data);
    image.BackgroundColor = background;
    return image;
}

std::optional<TESSERA::BarCodeRequest> readBarCodeRequest(const std::string& text) {
    auto object = parseObject(text);
    if (!object) return std::nullopt;
    const Keys keys(*object);
    TESSERA::BarCodeType type = TESSERA::QRCODE;
    TESSERA::BarCodeFormat format = TESSERA::BARCODE_FORMAT_BLOB;
    std::vector<unsigned char> data;
    if (!keys.enumeration("Type", type) || !keys.enumeration("Format", format) ||
        !keys.hex("Data", data)) {
        return std::nullopt;
    }
    TESSERA::BarCodeRequest r(type, format, data);
    // The colours and QR parameters are required too. They are read straight into the constructed
    // record, and a failure still answers nothing.
    if (!keys.hex("BlockColor", r.BlockColor) || !keys.hex("BackgroundColor", r.BackgroundColor) ||
        !keys.byte("ErrorCorrection", r.ErrorCorrection) ||
        !keys.byte("MaskPattern", r.MaskPattern) || !keys.byte("MinVersion", r.MinVersion) ||
        !keys.byte("MaxVersion", r.MaxVersion)) {
        return std::nullopt;
    }
    return r;
}

// Enum fields are written as plain integers so the Java side reads numbers.
std::string writeConnectionInfo(const TESSERA::ConnectionInfo& info) {
    return write({{"Address", info.Address},
                  {"ConnectionType", static_cast<int>(info.ConnectionType)},
                  {"DeviceType", static_cast<int>(info.DeviceType)}});
}

std::string writeDeviceInfo(const TESSERA::DeviceInfo& info) {
    return write({{"Model", info.Model}, {"Name", info.Name}, {"Serial", info.Serial}});
}

std::string writeDeviceCapability(const TESSERA::DeviceCapability& c) {
    return write({{"BatteryBackedClock", c.BatteryBackedClock},
                  {"Display", c.Display},
                  {"MSRPowerSaver", c.MSRPowerSaver},
                  {"PINPad", c.PINPad},
                  {"PaymentMethods", c.PaymentMethods},
                  {"SRED", c.SRED},
                  {"Signature", c.Signature}});
}

std::string writeResult(const TESSERA::IResult& result) {
    // Only Data's string form and the status as an integer are written.
    return write({{"Data", result.Data.StringValue}, {"Status", static_cast<int>(result.Status)}});
}

}  // namespace tesseraj
