#pragma once
// A random source whose sequence is fixed by its seed alone. The standard
// library's distributions may differ from one library to the next; the boiler
// model must give the same week for the same seed on every build, so the
// numbers are made here: splitmix64 for the bits, 53 of them for a uniform
// number, Box-Muller for a normal one.
#include <cmath>
#include <cstdint>
#include <numbers>

namespace vyr::controller {

class TSeededRandom {
  public:
    explicit TSeededRandom(std::uint64_t Seed) : FState(Seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1).
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    // Uniform in [Low, High).
    double Between(double Low, double High) { return Low + (High - Low) * Uniform(); }
    // True with the probability P.
    bool Chance(double P) { return Uniform() < P; }
    // Normally distributed, mean 0, standard deviation 1.
    double Normal() {
        const double u1 = 1.0 - Uniform(); // (0, 1]: the logarithm stays finite
        const double u2 = Uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }

  private:
    std::uint64_t FState;
};

} // namespace vyr::controller
