/*
 * Checks how OrbitTable::make turns orbit points, read as interleaved x, y pairs, into cosine and
 * sine tables indexed 0 to 127, and how normalise scales them. peakOf sums the tables as a Fourier
 * series at 1024 phases, and after make or normalise the tests expect its largest magnitude to be
 * 1. spiral supplies points for the cases on point count, a weak fundamental and non-finite
 * values. The last test passes a mandelbrot centre orbit through both overloads of make.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "FractalCore/FractalType.h"
#include "Synth/OrbitTable.h"
#include "Synth/Waveform.h"

using namespace veltrane;

namespace {

// The waveform the tables describe, evaluated directly at 1024 phases: its largest magnitude.
double peakOf(const OrbitTable::Table& re, const OrbitTable::Table& im)
{
    double peak = 0;
    for (int j = 0; j < 1024; ++j) {
        const double t = 2 * M_PI * j / 1024;
        double sum = 0;
        for (int k = 1; k < 128; ++k) sum += re[k] * std::cos(k * t) + im[k] * std::sin(k * t);
        peak = std::max(peak, std::fabs(sum));
    }
    return peak;
}

// Gives 2n values: x = 0.9 cos(0.7i)(1 + 0.01i) and y = 0.9 sin(0.7i), so point 0 is (0.9, 0).
std::vector<double> spiral(int n)
{
    std::vector<double> p;
    for (int i = 0; i < n; ++i) {
        p.push_back(0.9 * std::cos(i * 0.7) * (1 + 0.01 * i));
        p.push_back(0.9 * std::sin(i * 0.7));
    }
    return p;
}

} // namespace

TEST(OrbitTable, FewerThanTwoPointsGiveAPureSine)
{
    // The vector holds two points, yet each of these lengths gives the sine table, so make goes by
    // the length here.
    for (long length : {-5L, 0L, 1L}) {
        const std::vector<double> points = {0.3, 0.4, 0.5, 0.6};
        const auto [re, im] = OrbitTable::make(points, length);
        for (int k = 0; k < 128; ++k) {
            EXPECT_EQ(re[k], k == 1 ? 1.0f : 0.0f);
            EXPECT_EQ(im[k], 0.0f);
        }
    }
}

TEST(OrbitTable, UsesAtMost48PointsAndNoMoreThanGiven)
{
    const std::vector<double> points = spiral(100);
    const auto [re, im] = OrbitTable::make(points, 100);
    EXPECT_NE(re[47], 0.0f);
    // With 100 points, harmonic 47 is filled and every entry from 48 on stays zero.
    for (int k = 48; k < 128; ++k) EXPECT_EQ(re[k] == 0.0f && im[k] == 0.0f, true) << k;
    EXPECT_EQ(re[0], 0.0f);
    EXPECT_NEAR(peakOf(re, im), 1.0, 1e-5);

    // A length beyond the points given is trusted only as far as the points go.
    const std::vector<double> ten(points.begin(), points.begin() + 20);
    const auto [re10, im10] = OrbitTable::make(ten, 1000000);
    const auto [exact, exactIm] = OrbitTable::make(ten, 10);
    EXPECT_EQ(re10, exact);
    EXPECT_EQ(im10, exactIm);
    const std::vector<double> odd = {0.1, 0.2, 0.3}; // one and a half points
    // Three values hold one whole point, so length 2 counts as 1 and gives the pure sine.
    EXPECT_EQ(OrbitTable::make(odd, 2).first[1], 1.0f);
}

TEST(OrbitTable, WeakFundamentalIsRaisedToSixTenthsOfThePeak)
{
    std::vector<double> points = spiral(20);
    points[2] = 1e-9; // point 1: tiny, positive
    points[3] = 0.0;
    const auto [re, im] = OrbitTable::make(points, 20);
    float largest = 0;
    // largest covers harmonics 2 to 127 only, so the fundamental is measured against the rest.
    for (int k = 2; k < 128; ++k) largest = std::max({largest, std::fabs(re[k]), std::fabs(im[k])});
    EXPECT_NEAR(re[1] / largest, 0.6f, 1e-5);
    EXPECT_GT(re[1], 0.0f);
}

TEST(OrbitTable, NormalisedWaveformPeaksAtOne)
{
    OrbitTable::Table re{}, im{};
    re[1] = 3.0f;
    im[3] = -1.5f;
    re[0] = 7.0f; // scaled too
    OrbitTable::normalise(re, im);
    EXPECT_NEAR(peakOf(re, im), 1.0, 1e-6);
    EXPECT_FLOAT_EQ(re[0] / re[1], 7.0f / 3.0f);

    OrbitTable::Table zero{}, zeroIm{};
    OrbitTable::normalise(zero, zeroIm);
    EXPECT_EQ(zero[1], 0.0f);
}

TEST(OrbitTable, NonFinitePointsAddNothing)
{
    std::vector<double> points = spiral(10);
    // Value 8 is point 4's x and value 11 is point 5's y; re[4] and re[5] must stay zero.
    points[8] = INFINITY;
    points[11] = NAN;
    const auto [re, im] = OrbitTable::make(points, 10);
    for (int k = 0; k < 128; ++k) ASSERT_TRUE(std::isfinite(re[k]) && std::isfinite(im[k])) << k;
    EXPECT_EQ(re[4], 0.0f);
    EXPECT_EQ(re[5], 0.0f);
}

TEST(Waveform, RawValuesAndLabels)
{
    const char* labels[] = {"SAW", "SIN", "SQU", "TRI", "PLS", "PWM"};
    ASSERT_EQ(allCases<Waveform>.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rawValue(allCases<Waveform>[i]), i);
        EXPECT_EQ(waveformFromRawValue(i), allCases<Waveform>[i]);
        EXPECT_EQ(label(allCases<Waveform>[i]), labels[i]);
    }
    EXPECT_FALSE(waveformFromRawValue(6));
    EXPECT_FALSE(waveformFromRawValue(-1));
}

TEST(OrbitTable, FromACentreOrbit)
{
    const Orbits::Centre orbit = Orbits::centre(FractalType::mandelbrot, -0.1, 0.65, Complex{0, 0}, 64);
    ASSERT_GE(orbit.length, 48);
    const auto [re, im] = OrbitTable::make(orbit);
    EXPECT_EQ(re, OrbitTable::make(orbit.points, orbit.length).first);
    EXPECT_NEAR(peakOf(re, im), 1.0, 1e-5);
    EXPECT_NE(im[47], 0.0f);
}
