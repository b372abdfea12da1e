#include "psftools/lu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>
#include <utility>

#include "common/arrays.h"

using namespace test_common;
using orv::MArray;

namespace {

double binomial(int n, int k)
{
    double b = 1;
    for (int i = 1; i <= k; ++i)
        b = b * (n - k + i) / i;
    return b;
}

// The Hilbert matrix 1/(i + j - 1) scaled by `scale`, and the closed form of
// the inverse of the unscaled one (whole numbers):
// (-1)^(i+j) (i+j-1) C(n+i-1, n-j) C(n+j-1, n-i) C(i+j-2, i-1)².
MArray<double, 2> hilbert(int n, double scale = 1)
{
    MArray<double, 2> h(n, n);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            h(i, j) = scale / (i + j - 1);
    return h;
}
double hilbertInverse(int n, int i, int j)
{
    const double c = binomial(i + j - 2, i - 1);
    return ((i + j) % 2 ? -1 : 1) * (i + j - 1) * binomial(n + i - 1, n - j) *
           binomial(n + j - 1, n - i) * c * c;
}

// An array's index ranges and the bits of its elements, in order.
template <class T, int N>
std::string state(const MArray<T, N> &a)
{
    std::string s;
    for (int d = 1; d <= N; ++d)
        s += std::to_string(a.firstIndex(d)) + ".." + std::to_string(a.lastIndex(d)) + " ";
    for (auto it = a.begin(); it != a.end(); ++it) {
        const T v = *it;
        s.append(reinterpret_cast<const char *>(&v), sizeof v);
    }
    return s;
}

// Runs call, which must throw std::domain_error whose what() holds
// `message`, and checks that the arrays named stay as they were.
template <class Call, class... Arrays>
void refused(const std::string &message, Call call, const Arrays &...arrays)
{
    const std::vector<std::string> before = {state(arrays)...};
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const std::domain_error &e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find(message)) << e.what();
    }
    EXPECT_EQ(before, (std::vector<std::string>{state(arrays)...})) << "something changed";
}

} // namespace

TEST(LuSolvers, RefusesASingularEmptyOrShortSystemByThrowingAndChangesNothing)
{
    const std::pair<MArray<double, 2>, const char *> systems[] = {
        {matrix(3, {1, 0, 2, 3, 0, 4, 5, 0, 6}), "matrix singular"}, // a zero column
        {matrix(2, {1, 2, 2, 4}), "matrix singular"},                // a zero last pivot
        {matrix(1, {0}), "matrix singular"},
        {matrix(2, {1, 0, 0, std::nan("")}), "(2, 2) = nan refused"}, // named by the call
        {MArray<double, 2>(0, 0), "matrix empty"},
        // Fewer columns than rows: refused instead of read past their end.
        {MArray<double, 2>(3, 2), "matrix does not hold rows and columns 1..N"},
    };
    for (const auto &sys : systems) {
        SCOPED_TRACE(sys.second);
        MArray<double, 2> a(sys.first.length(1), sys.first.length(2));
        a = sys.first; // its own elements: the array is changed below
        MArray<int, 1> indx = ints({7, 8});
        double d = 5;
        refused(sys.second, [&] { ludecomp(a, indx, d); }, a, indx);
        EXPECT_EQ(5, d);
        // lu_iter decomposes a copy; A and b stay too.
        if (a.lastIndex(1) >= 1 && a.lastIndex(2) >= a.lastIndex(1)) {
            MArray<double, 1> b(a.lastIndex(1));
            b = 1.0;
            refused(sys.second, [&] { lu_iter(a, b, 1, 0); }, a, b);
        }
    }
    // A right-hand side shorter than the matrix, solved and its residual
    // taken; a product into a 3 x 3 matrix of a 2 x 2 factor; a matrix of
    // fewer columns than rows and a vector without element 1 printed.
    MArray<double, 2> a = matrix(2, {2, 1, 1, 3});
    MArray<int, 1> indx;
    double d;
    ludecomp(a, indx, d);
    MArray<double, 1> b = doubles({1}), x = doubles({1, 2}), r = doubles({4});
    refused("vector does not hold the elements 1..N", [&] { lubacksub(a, indx, b); }, b, a);
    refused("vector does not hold the elements 1..N", [&] { residuum(a, x, b, r); }, r, x);
    MArray<double, 2> c(3, 3), f = matrix(2, {1, 2, 3, 4}), h = hilbert(3);
    c = 9.0;
    refused("matrix does not hold rows and columns 1..N", [&] { matmult(c, f, h); }, c);
    MArray<double, 2> narrow(3, 2);
    narrow = 1.0;
    refused("matrix does not hold rows and columns 1..N", [&] { matprint(narrow); }, narrow);
    MArray<double, 1> v = doubles({1, 2}, 2);
    refused("vector does not hold the elements 1..N", [&] { vecprint(v); }, v);
}

namespace {
} // namespace

TEST(LuSolvers, DecomposesWithScaledPivotingAndSolves)
{
    MArray<double, 2> a = matrix(2, {1, 2, 3, 4});
    MArray<int, 1> indx;
    double d = 0;
    ludecomp(a, indx, d);
    // Scaled values 1/3 and 3/7 choose row 2.
    EXPECT_EQ(2, indx(1));
    EXPECT_DOUBLE_EQ(-2.0, d);
    EXPECT_DOUBLE_EQ(3.0, a(1, 1));
    EXPECT_DOUBLE_EQ(4.0, a(1, 2));
    EXPECT_DOUBLE_EQ(1.0 / 3, a(2, 1));
    EXPECT_DOUBLE_EQ(2.0 / 3, a(2, 2));
    MArray<double, 1> b = doubles({5, 6});
    lubacksub(a, indx, b);
    EXPECT_NEAR(-4.0, b(1), 1e-14);
    EXPECT_NEAR(4.5, b(2), 1e-14);

    MArray<double, 2> one = matrix(1, {-2.5});
    ludecomp(one, indx, d);
    EXPECT_EQ(-2.5, d);
    EXPECT_EQ(-2.5, one(1, 1));
    MArray<double, 1> b1 = doubles({5});
    lubacksub(one, indx, b1);
    EXPECT_EQ(-2.0, b1(1));
}

TEST(LuSolvers, LuIterInvertsAndSolvesKnownSystems)
{
    MArray<double, 2> a = matrix(2, {1, 2, 3, 4});
    MArray<double, 1> b = doubles({5, 6});
    testing::internal::CaptureStdout();
    lu_iter(a, b, 1, 0);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_NEAR(-2.0, a(1, 1), 1e-14);
    EXPECT_NEAR(1.0, a(1, 2), 1e-14);
    EXPECT_NEAR(1.5, a(2, 1), 1e-14);
    EXPECT_NEAR(-0.5, a(2, 2), 1e-14);
    EXPECT_NEAR(-4.0, b(1), 1e-14);
    EXPECT_NEAR(4.5, b(2), 1e-14);

    // Hilbert matrices against their closed-form inverses; the determinant of
    // the 4 x 4 one is 1/6048000.
    MArray<double, 2> h4 = hilbert(4);
    MArray<int, 1> indx;
    double det;
    ludecomp(h4, indx, det);
    EXPECT_NEAR(1.0 / 6048000, det, 1e-12 / 6048000);
    for (int n = 3; n <= 6; ++n) {
        MArray<double, 2> h = hilbert(n);
        MArray<double, 1> rhs(n);
        for (int i = 1; i <= n; ++i) {
            rhs(i) = 0;
            for (int j = 1; j <= n; ++j)
                rhs(i) += h(i, j) * j;
        }
        lu_iter(h, rhs, 2, 0);
        for (int i = 1; i <= n; ++i) {
            EXPECT_NEAR(i, rhs(i), 1e-7 * n) << n;
            for (int j = 1; j <= n; ++j)
                EXPECT_NEAR(hilbertInverse(n, i, j), h(i, j),
                            1e-8 * std::fabs(hilbertInverse(n, i, j)))
                    << n;
        }
    }
}

TEST(LuSolvers, ImprovementRecoversAnExactSolutionOfAnIllConditionedSystem)
{
    // 360360 times the 8 x 8 Hilbert matrix has whole entries, so with a
    // whole solution the system is exact in double; its condition (about
    // 1.5e10) costs the plain solution six digits.
    const int n = 8;
    MArray<double, 2> a = hilbert(n, 360360), lu(n, n);
    lu = a;
    MArray<double, 1> b(n), x(n);
    for (int i = 1; i <= n; ++i) {
        b(i) = 0;
        for (int j = 1; j <= n; ++j)
            b(i) += a(i, j) * (j % 3 - 1);
    }
    x = b;
    MArray<int, 1> indx;
    double det;
    ludecomp(lu, indx, det);
    lubacksub(lu, indx, x);
    auto error = [&] {
        double e = 0;
        for (int j = 1; j <= n; ++j)
            e = std::fmax(e, std::fabs(x(j) - (j % 3 - 1)));
        return e;
    };
    const double plain = error();
    EXPECT_GT(plain, 1e-9);
    // Each step lands at the floor that the extended-precision residual
    // allows, more than two orders of magnitude better.
    for (int step = 1; step <= 3; ++step) {
        mprove(lu, x, indx, a, b);
        EXPECT_LT(error(), plain / 20) << step;
    }
}

TEST(LuSolvers, ResiduumSumsSmallestTermsFirst)
{
    // 1e20 + 1 is not representable even in extended precision; summed from
    // the smallest magnitude up the exact residual 0 comes out.
    MArray<double, 2> a = matrix(3, {1e20, 1, -1e20, 2, 3, 4, 0, 0, 1});
    MArray<double, 1> x = doubles({1, 1, 1}), b = doubles({1, 9, 0.5}), r;
    residuum(a, x, b, r);
    EXPECT_EQ(1, r.firstIndex(1));
    EXPECT_EQ(3, r.lastIndex(1));
    EXPECT_EQ(0.0, r(1));
    EXPECT_EQ(0.0, r(2));
    EXPECT_EQ(0.5, r(3));
}

TEST(LuSolvers, MatmultAndPrinters)
{
    MArray<double, 2> a = matrix(2, {1, 2, 3, 4}), b = matrix(2, {0, 1, 1, 0.5}), c(2, 2);
    matmult(c, a, b);
    EXPECT_EQ(2.0, c(1, 1));
    EXPECT_EQ(2.0, c(1, 2));
    EXPECT_EQ(4.0, c(2, 1));
    EXPECT_EQ(5.0, c(2, 2));

    const std::string f1 = std::string(14, ' ') + "1", f2 = std::string(14, ' ') + "2";
    testing::internal::CaptureStdout();
    matprint(a);
    MArray<double, 1> v = doubles({1.0 / 3, 2});
    vecprint(v);
    EXPECT_EQ("\n" + f1 + "  " + f2 + "  \n" + std::string(14, ' ') + "3  " + std::string(14, ' ') +
                  "4  \n\n" + "\n     0.33333333  " + f2 + "  \n\n",
              testing::internal::GetCapturedStdout());
    std::cout.precision(6);
}

