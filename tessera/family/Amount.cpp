/*
 * Turns an amount text into whole cents or a fault, and can raise the fault as an exception.
 * readAmount trims blanks, takes an optional sign, collects the whole digits and at most two
 * fraction digits, and refuses any leftover text. amountInCentsOrThrow maps each fault to an
 * exception type.
 */
#include "family/Amount.h"

#include <algorithm>
#include <stdexcept>

namespace TESSERA {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

AmountReading refused(AmountFault fault) {
    AmountReading reading;
    reading.fault = fault;
    return reading;
}

}  // namespace

AmountReading readAmount(const std::string& text, int fieldDigits) {
    std::size_t i = 0;
    std::size_t end = text.size();
    while (i < end && isBlank(text[i])) ++i;
    while (end > i && isBlank(text[end - 1])) --end;
    bool negative = false;
    // The sign is consumed so that "-5" parses in full and is refused as Negative, not as
    // NotAnAmount.
    if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    std::string whole;     // the digits before the point
    std::string fraction;  // the first two after it; the rest lie below the cent
    bool anyDigit = false;
    while (i < end && isDigit(text[i])) {
        whole += text[i++];
        anyDigit = true;
    }
    if (i < end && text[i] == '.') {
        ++i;
        while (i < end && isDigit(text[i])) {
            if (fraction.size() < 2) fraction += text[i];
            ++i;
            anyDigit = true;
        }
    }
    // A lone "." or "+" has no digit and is refused; "5." and ".5" are accepted.
    if (!anyDigit || i != end) return refused(AmountFault::NotAnAmount);
    if (negative) return refused(AmountFault::Negative);

    fraction.resize(2, '0');
    std::string cents = whole + fraction;
    // Leading zeros go before the length check: "0001.50" counts as 3 digits (150). An all-zero
    // amount ends up empty and reads as 0.
    cents.erase(0, std::min(cents.find_first_not_of('0'), cents.size()));
    // With fieldDigits 8, "999999.99" gives 8 digits and fits, while "1000000.00" gives 9 and is
    // refused.
    if (static_cast<int>(cents.size()) > fieldDigits) return refused(AmountFault::TooLarge);
    AmountReading reading;
    for (char c : cents) reading.cents = reading.cents * 10 + (c - '0');
    return reading;
}

long long amountInCentsOrThrow(const std::string& text, int fieldDigits) {
    const AmountReading reading = readAmount(text, fieldDigits);
    switch (reading.fault) {
        case AmountFault::None:
            return reading.cents;
        case AmountFault::NotAnAmount:
            throw std::invalid_argument("not an amount");
        case AmountFault::Negative:
            throw std::out_of_range("negative amount");
        case AmountFault::TooLarge:
            // TooLarge reaches the throw after the switch, as does any fault value not listed.
            break;
    }
    throw std::out_of_range("amount too large for its field");
}

}  // namespace TESSERA
