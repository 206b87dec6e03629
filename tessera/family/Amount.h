#pragma once
// The one reading of an amount text (ITransaction::Amount, CashBack, tips, tax) for both reader
// families: optional blanks around it, an optional leading '+', decimal digits with an optional
// '.' and fraction. The amount is given in whole cents exactly as written; digits below the
// cent are dropped, never rounded. Everything else is refused: an empty text, any other sign
// ('-' included), exponents, hexadecimal, infinities and NaN, trailing text, and an amount
// whose cents need more digits than the wire field holds.
#include <string>

namespace TESSERA {

enum class AmountFault {
    None,
    NotAnAmount,  // not of the form above
    Negative,     // a leading '-'
    TooLarge,     // more digits of cents than the field holds
};

struct AmountReading {
    long long cents = 0;
    AmountFault fault = AmountFault::None;
    bool ok() const { return fault == AmountFault::None; }
};

// fieldDigits: the decimal digits of the wire field (12 for a 6-byte amount, 8 for 4 bytes).
AmountReading readAmount(const std::string& text, int fieldDigits);

// The message-schema family's signal: the cents, or std::invalid_argument (not an amount) /
// std::out_of_range (negative, too large).
long long amountInCentsOrThrow(const std::string& text, int fieldDigits);

}  // namespace TESSERA
