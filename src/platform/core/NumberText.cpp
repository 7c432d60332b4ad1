/*
 * Converts between numbers and text. FloatToStrGeneral and FormatFloat2 share DecimalDigits, which
 * reduces a value to 15 significant digits and an exponent, so both place the separator and round
 * on decimal text. FloatToStrShortest instead takes the shortest text that reads back as the same
 * double. The two readers demand that the whole text is used and change the caller's variable only
 * on success.
 */
#include "platform/core/NumberText.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace vyr {

namespace {

// The value as 15 significant decimal digits and the decimal exponent of the
// first one: value = 0.d1d2... x 10^(exponent + 1). `v` is finite and not 0.
void DecimalDigits(double v, std::string& digits, int& exponent) {
    char buf[64];
    // Precision 14 counts the digits after the point, giving 15 in all: 1234.5 becomes
    // 1.23450000000000e+03, hence digits 123450000000000 and exponent 3.
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 14);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = text.find('e');
    digits.assign(1, text[0]);
    digits.append(text.substr(2, e - 2));
    // from_chars refuses a leading plus, so it is skipped; a minus stays part of the number.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
}

std::optional<std::string> NonFiniteText(double v) {
    if (std::isnan(v))
        return "NAN";
    if (std::isinf(v))
        return v < 0 ? "-INF" : "INF";
    return std::nullopt;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::string FloatToStrShortest(double v) {
    if (const auto text = NonFiniteText(v))
        return *text;
    // The longest results, such as -2.2250738585072014e-308, have 24 characters, so the buffer
    // suffices.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string FloatToStrGeneral(double v, char sep) {
    if (auto text = NonFiniteText(v))
        return *text;
    if (v == 0.0)
        return "0";
    std::string digits;
    int exponent;
    DecimalDigits(v, digits, exponent);
    // Rounding the largest doubles to 15 digits goes past the largest double
    // (1.79769313486232E308); such a text reads as no number at all, in our
    // own readers and in JSON ones. Those values are cut down instead.
    if (exponent == 308 && digits > "179769313486231")
        digits = "179769313486231";
    // The first digit is not 0, as zero was handled above, so at least one digit remains.
    digits.erase(digits.find_last_not_of('0') + 1);
    std::string out = v < 0 ? "-" : "";
    // Exponents -5 to 14 are written plainly: 0.00001 stays as it is, while 0.000001 becomes 1E-6
    // and 10 to the 15th becomes 1E15.
    if (exponent < -5 || exponent >= 15) {
        out += digits[0];
        if (digits.size() > 1) {
            out += sep;
            out.append(digits, 1);
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (exponent >= 0) {
        // Digits 12345 with exponent 3 split after four into 1234.5; digits 12 with exponent 4 are
        // filled up to 12000.
        const auto intDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= intDigits) {
            out += digits;
            out.append(intDigits - digits.size(), '0');
        } else {
            out.append(digits, 0, intDigits);
            out += sep;
            out.append(digits, intDigits);
        }
    } else {
        out += '0';
        out += sep;
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

std::string FormatFloat2(double v, char sep) {
    if (auto text = NonFiniteText(v))
        return *text;
    // Rounding works on the 15-digit decimal form, so 1.005 gives 1.01 as a
    // reader of the number expects, not 1.00 of its binary neighbour.
    std::string digits = "0";
    int exponent = 0;
    if (v != 0.0)
        DecimalDigits(v, digits, exponent);
    // Zero or less for small values: 0.005 has exponent -3, so keep is 0, no digit is kept, and
    // the leading 5 rounds up to 0.01. Below 0.001 keep is negative and the result is zero.
    const int keep = exponent + 1 + 2; // digits up to the hundredths
    std::string kept;
    if (keep >= 0) {
        kept =
            digits.substr(0, static_cast<std::size_t>(std::min<int>(keep, static_cast<int>(digits.size()))));
        kept.append(static_cast<std::size_t>(keep) - kept.size(), '0');
        const bool roundUp =
            keep < static_cast<int>(digits.size()) && digits[static_cast<std::size_t>(keep)] >= '5';
        if (roundUp) {
            // The carry runs leftwards through nines: 9.999 keeps 999, which turns to 000 and
            // gains a leading 1, giving 10.00.
            int i = static_cast<int>(kept.size()) - 1;
            while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9')
                kept[static_cast<std::size_t>(i--)] = '0';
            if (i >= 0)
                ++kept[static_cast<std::size_t>(i)];
            else
                kept.insert(kept.begin(), '1');
        }
    }
    // One digit must stand before the separator: 0.05 keeps just 5, padded to 005.
    if (kept.size() < 3)
        kept.insert(0, 3 - kept.size(), '0');
    // A negative value that rounds to nothing loses its sign: -0.001 gives 0.00.
    const bool isZero = kept.find_first_not_of('0') == std::string::npos;
    std::string out = v < 0 && !isZero ? "-" : "";
    out.append(kept, 0, kept.size() - 2);
    out += sep;
    out.append(kept, kept.size() - 2);
    return out;
}

bool TryStrToFloat(std::string_view text, double& value, char sep) {
    // The text is rebuilt in the form from_chars reads, with a point for sep and no leading plus.
    // Blanks, NAN and INF fail because only digits, signs, sep and an exponent are copied.
    std::string normal;
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        if (text[pos] == '-')
            normal += '-';
        ++pos;
    }
    int mantissaDigits = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        normal += text[pos++];
        ++mantissaDigits;
    }
    if (pos < text.size() && text[pos] == sep) {
        normal += '.';
        ++pos;
        while (pos < text.size() && IsDigit(text[pos])) {
            normal += text[pos++];
            ++mantissaDigits;
        }
    }
    // With sep '.', both ".5" and "5." pass, but a lone sign or separator does not.
    if (mantissaDigits == 0)
        return false;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        normal += 'e';
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            normal += text[pos++];
        int expDigits = 0;
        while (pos < text.size() && IsDigit(text[pos])) {
            normal += text[pos++];
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    if (pos != text.size())
        return false;
    double result = 0.0;
    const auto res = std::from_chars(normal.data(), normal.data() + normal.size(), result);
    // The shape may be right and the value still out of range, as in 1E999.
    if (res.ec != std::errc() || res.ptr != normal.data() + normal.size() || !std::isfinite(result))
        return false;
    value = result;
    return true;
}

bool TryStrToInt(std::string_view text, int& value) {
    std::size_t pos = 0;
    if (!text.empty() && text[0] == '+')
        pos = 1;
    // With the plus skipped, from_chars would read the rest as a valid -5.
    if (pos < text.size() && text[pos] == '-' && pos == 1)
        return false; // "+-5"
    if (pos >= text.size())
        return false;
    int result = 0;
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    const auto res = std::from_chars(first, last, result);
    // Rejects values that overflow int as well as trailing characters: "12a" stops before the a.
    if (res.ec != std::errc() || res.ptr != last)
        return false;
    value = result;
    return true;
}

} // namespace vyr
