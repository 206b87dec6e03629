#pragma once
// The amount texts both reader families read the same way (ITransaction::Amount and CashBack),
// with what each must make of them: the cents on the wire, or a refusal with nothing sent.
#include <vector>

namespace amounts {

enum class Outcome {
    Cents,        // accepted: `cents` goes on the wire
    NotAnAmount,  // refused; the message-schema family throws std::invalid_argument
    OutOfRange,   // refused; the message-schema family throws std::out_of_range
};

struct AmountText {
    const char* text;
    Outcome outcome;
    long long cents;
};

inline const std::vector<AmountText>& amountTexts() {
    static const std::vector<AmountText> table = {
        {"1.50", Outcome::Cents, 150},
        {"0.29", Outcome::Cents, 29},
        {"19.99", Outcome::Cents, 1999},
        {"4.359", Outcome::Cents, 435},  // below the cent dropped, not rounded
        {" 12 ", Outcome::Cents, 1200},
        {"\t7.01\n", Outcome::Cents, 701},
        {"+2.5", Outcome::Cents, 250},
        {"5.", Outcome::Cents, 500},
        {".5", Outcome::Cents, 50},
        {"0", Outcome::Cents, 0},
        {"000000000000001.00", Outcome::Cents, 100},
        {"9999999999.99", Outcome::Cents, 999999999999},
        {"", Outcome::NotAnAmount, 0},
        {"   ", Outcome::NotAnAmount, 0},
        {".", Outcome::NotAnAmount, 0},
        {"+", Outcome::NotAnAmount, 0},
        {"++1", Outcome::NotAnAmount, 0},
        {"12abc", Outcome::NotAnAmount, 0},
        {"12.34 EUR", Outcome::NotAnAmount, 0},
        {"1 2", Outcome::NotAnAmount, 0},
        {"1,50", Outcome::NotAnAmount, 0},
        {"1.2.3", Outcome::NotAnAmount, 0},
        {"0x10", Outcome::NotAnAmount, 0},
        {"1e3", Outcome::NotAnAmount, 0},
        {"2.5E1", Outcome::NotAnAmount, 0},
        {"1e309", Outcome::NotAnAmount, 0},
        {"NaN", Outcome::NotAnAmount, 0},
        {"inf", Outcome::NotAnAmount, 0},
        {"-Infinity", Outcome::NotAnAmount, 0},
        {"-1", Outcome::OutOfRange, 0},
        {"-0", Outcome::OutOfRange, 0},
        {"-0.01", Outcome::OutOfRange, 0},
        {"10000000000.00", Outcome::OutOfRange, 0},
        {"1000000000000", Outcome::OutOfRange, 0},
    };
    return table;
}

}  // namespace amounts
