#pragma once

#include <QString>

namespace halvex {

// The shortest decimal text that reads back as VALUE: plain notation with at least one digit
// after the point for magnitudes in [1e-6, 1e21) ("12.0", "0.25"), exponential otherwise
// ("1e+21", "1.5e-7"); "NaN", "Infinity" and "-Infinity" for the rest.
QString shortestNumberText(double value);
// The same without a final ".0" ("12", "2.5", "0").
QString compactNumberText(double value);

}  // namespace halvex
