#pragma once
// Numbers as text with an explicit decimal separator: the general format of
// stored values, two-decimal display, and strict parsing.
#include <string>
#include <string_view>

namespace vyr {

// Shortest text with at most 15 significant digits, no trailing zeros, no
// separator for whole numbers; exponent form ("1E-6", "1.5E20") for
// 0 < |v| < 1E-5 and |v| >= 1E15. NaN gives "NAN", infinities "INF"/"-INF".
std::string FloatToStrGeneral(double v, char sep);
// The shortest text with '.' that reads back as exactly `v` (exponent form
// "1e+20" only where it is shorter); NaN gives "NAN", infinities "INF"/"-INF".
std::string FloatToStrShortest(double v);
// "#0.00": at least one digit, exactly two decimals, rounded half away from zero.
std::string FormatFloat2(double v, char sep);
// Decimal number with optional sign, digits with `sep` as the only accepted
// separator, optional exponent (E/e, optional sign). The whole text, no blanks.
bool TryStrToFloat(std::string_view text, double& value, char sep);
// Decimal integer with optional sign, the whole text, fits 32 bits.
bool TryStrToInt(std::string_view text, int& value);
} // namespace vyr
