/*
** Seeded random numbers for the workload generator. Everything is computed here, not by
** <random>'s distributions, so that one seed gives the same files with every compiler and
** standard library.
*/
#ifndef BENCH_GEN_RNG_H
#define BENCH_GEN_RNG_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace bench {

/* xoshiro256** seeded through splitmix64. */
class Rng {
public:
    explicit Rng(uint64_t seed)
    {
        for (auto &w : s_) {
            seed += 0x9E3779B97F4A7C15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            w = z ^ (z >> 31);
        }
    }

    uint64_t next()
    {
        uint64_t r = rotl(s_[1] * 5, 7) * 9;
        uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return r;
    }

    /* Uniform in [0, 1). */
    double uniform() { return (double)(next() >> 11) * 0x1.0p-53; }

    /* Uniform integer in [0, n). */
    uint64_t below(uint64_t n) { return n == 0 ? 0 : (uint64_t)(uniform() * (double)n) % n; }

    double exponential(double mean) { return -mean * std::log(1.0 - uniform()); }

    double normal(double mean, double sd)
    {
        double u1 = 1.0 - uniform(), u2 = uniform();
        return mean + sd * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

    /* Poisson by inversion; the means used here are small (below a few hundred). */
    int poisson(double mean)
    {
        if (mean <= 0) return 0;
        if (mean > 200) return (int)std::lround(std::max(0.0, normal(mean, std::sqrt(mean))));
        double l = std::exp(-mean), p = 1.0;
        int k = 0;
        do {
            ++k;
            p *= uniform();
        } while (p > l);
        return k - 1;
    }

private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t s_[4];
};

/* Draws indexes 0 .. n-1 with the given weights (cumulative table, binary search). */
class WeightedPick {
public:
    WeightedPick() = default;
    explicit WeightedPick(const std::vector<double> &weights)
    {
        cum_.reserve(weights.size());
        double sum = 0;
        for (double w : weights) cum_.push_back(sum += w);
    }
    size_t pick(Rng &rng) const
    {
        double x = rng.uniform() * cum_.back();
        size_t lo = 0, hi = cum_.size() - 1;
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (cum_[mid] > x) hi = mid; else lo = mid + 1;
        }
        return lo;
    }
    size_t size() const { return cum_.size(); }

private:
    std::vector<double> cum_;
};

}  // namespace bench

#endif
