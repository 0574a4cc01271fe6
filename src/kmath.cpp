// SPDX-License-Identifier: BSD-3-Clause
// The library's elementary functions (see kmath.h for the accuracy and the
// argument ranges). Each function reads top-down: special values, argument
// reduction, a short polynomial, reconstruction. Error-free transformations
// (two_sum, two_product) carry the low parts; the tables were computed with
// MPFR at 400 bits and rounded to nearest.
#include "kmath.h"

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
// Computes exponentials, logarithms, powers, sines, cosines and atan2 for single values and, for
// most of them, whole arrays. The scalar steps hand on unevaluated pairs hi + lo: pow feeds the
// logarithm's pair into the exponential, and sin and cos feed the reduced argument's pair into two
// polynomial kernels. The array functions let an AVX2 routine take blocks of four where the build
// and the processor have it; the scalar function finishes the tail and the lanes outside the fast
// range. The vector steps mirror the scalar ones, so the two must be changed together.
#define KMATH_WIDE 1
#include <immintrin.h>
#endif

namespace kmath {
namespace {

constexpr double kInfinity = __builtin_inf();
constexpr double kNaN = __builtin_nan("");

// Goes through memcpy because reading a double through an integer pointer would break the aliasing
// rules.
std::uint64_t to_bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

double from_bits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// NaN is the one value that differs from itself. Compiler options that assume no NaNs would turn
// this into a constant false and disable the NaN branches of the functions below.
bool is_nan(double x) { return x != x; }

// 2^k for -1022 <= k <= 1023, built from its bits (exact).
double power_of_two(int k) {
  // Writes the biased exponent with a zero mantissa: k = 0 gives 1023 << 52, which is 1.0. Outside
  // the stated range the field would spell something else: k = -1023 gives 0 and k = 1024 gives
  // infinity, which is why exp_double_double scales in two steps at both ends.
  return from_bits(static_cast<std::uint64_t>(k + 1023) << 52);
}

// s + e = a + b exactly (any magnitudes).
void two_sum(double a, double b, double *s, double *e) {
  // bv is the part of b that reached the sum and av the part of a; what each lost adds up to the
  // error. With a = 1 and b = 2^-60 the sum is 1, bv is 0, av is 1 and e is 2^-60. The order of
  // operations is the whole point: a compiler allowed to reassociate would fold e to 0.
  const double sum = a + b;
  const double bv = sum - a;
  const double av = sum - bv;
  *e = (a - av) + (b - bv);
  *s = sum;
}

// s + e = a + b exactly when |a| >= |b| or a == 0.
void fast_two_sum(double a, double b, double *s, double *e) {
  // Takes three operations where two_sum takes six, at the price of the ordering rule. With a = 1
  // and b = 2^60 the sum is 2^60, sum - a rounds to 2^60 as well and e comes out 0, so the 1 is
  // lost.
  const double sum = a + b;
  *e = b - (sum - a);
  *s = sum;
}

// Veltkamp split: a = hi + lo, each with at most 26 significant bits.
void split(double a, double *hi, double *lo) {
  // Halves this short make products of two halves exact in 53 bits, which two_product needs. This
  // multiplication also sets the upper limit on its arguments: if c overflows, c - (c - a) is
  // infinity minus infinity, a NaN.
  const double c = 134217729.0 * a;  // 2^27 + 1
  *hi = c - (c - a);
  *lo = a - *hi;
}

// p + e = a * b exactly (Dekker; |a|, |b| < 2^995, no underflow).
void two_product(double a, double b, double *p, double *e) {
  double ah, al, bh, bl;
  split(a, &ah, &al);
  split(b, &bh, &bl);
  // The partial products are added to -prod from the largest down, so the leading bits cancel
  // first and the rounding error is left. For a = b = 1 + 2^-30 the exact square is 1 + 2^-29 +
  // 2^-60: p is 1 + 2^-29 and e is 2^-60.
  const double prod = a * b;
  *p = prod;
  *e = ((ah * bh - prod) + ah * bl + al * bh) + al * bl;
}

// Nearest integer (ties to even) of |x| < 2^51, as a double.
double round_to_integer(double x) {
  // Between 2^52 and 2^53 doubles are spaced by 1, so the addition itself rounds to an integer and
  // the subtraction is exact. The factor 1.5 keeps the sum in that interval for negative x too.
  // 2.5 gives 2 and 3.5 gives 4. It depends on the default rounding mode and on the compiler not
  // cancelling the two shifter terms.
  const double shifter = 6755399441055744.0;  // 1.5 * 2^52
  return (x + shifter) - shifter;
}

// ---- exp -------------------------------------------------------------------

// 2^(j/32) = hi + lo.
constexpr double kExp2Table[32][2] = {
    {0x1p+0, 0x0p+0},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80dp-59},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.9c49182a3f09p+0, 0x1.c7c46b071f2bep-56},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.f50765b6e454p+0, 0x1.9d3e12dd8a18bp-54},
};

// Rounding in this constant is harmless: it can only tip the choice of n near a midpoint, and r is
// computed from n afterwards.
constexpr double kThirtyTwoOverLn2 = 0x1.71547652b82fep+5;
// ln2/32 = kLn2By32Hi + kLn2By32Lo (+ 2^-99): the first piece has 36
// significant bits, so n * kLn2By32Hi is exact for |n| < 2^17.
constexpr double kLn2By32Hi = 0x1.62e42fefap-6;
constexpr double kLn2By32Lo = 0x1.cf79abc9e3b3ap-45;
// About ln(2^1024), above which the result is infinite; the next constant is about ln(2^-1075),
// half the smallest subnormal, below which the result rounds to 0.
constexpr double kExpOverflow = 709.782712893384;
constexpr double kExpUnderflow = -745.1332191019412;

// exp(xh + xl) for |xl| <= 2^-50 |xh| and xh in [kExpUnderflow,
// kExpOverflow]. x = n ln2/32 + r, |r| <= ln2/64; exp(r) - 1 by Taylor to
// degree 7 (truncation below 2^-66); 2^(j/32) from the table.
double exp_double_double(double xh, double xl) {
  // For xh = 1 the product is about 46.17, so n = 46, j = 14 and m = 1. Then r = 1 - 46 ln2/32 is
  // about 0.0036, and the result is 2 * 2^(14/32) * exp(0.0036), about 2.71828.
  const double n = round_to_integer(xh * kThirtyTwoOverLn2);
  const int ni = static_cast<int>(n);
  // Masking keeps j in 0..31 for negative ni as well, where % would give a negative index. For ni
  // = -1, j is 31 and m is (-1 - 31) / 32 = -1. Since ni - j is a multiple of 32, the division
  // never has to round.
  const int j = ni & 31;
  const int m = (ni - j) / 32;
  const double r_hi = xh - n * kLn2By32Hi;  // exact
  // The low part of the argument joins here, next to the low part of ln2/32, so both are
  // corrections to an exact r_hi.
  const double r_lo = xl - n * kLn2By32Lo;
  double r, r_tail;
  two_sum(r_hi, r_lo, &r, &r_tail);
  const double q =
      r * r *
      (0.5 +
       r * (1.0 / 6 +
            r * (1.0 / 24 +
                 r * (1.0 / 120 +
                      r * (1.0 / 720 + r * (1.0 / 5040))))));
  // p is exp(r) - 1. The small terms r_tail and q are summed before r is added, so their low bits
  // are not rounded away one at a time.
  const double p = r + (r_tail + q);
  const double t_hi = kExp2Table[j][0];
  const double t_lo = kExp2Table[j][1];
  // The large table value is added last, leaving one rounding at the size of the result. The
  // product t_lo * p is far below that rounding and is left out.
  const double y = t_hi + (t_lo + t_hi * p);
  // Near kExpOverflow n reaches 32768, so m is 1024, although y is a little under 1 and the result
  // still fits. 2^1024 is not a double, so one factor of 2 goes into y first.
  if (m > 1023) return (y * 2.0) * power_of_two(m - 1);
  // Here the result may be subnormal and 2^m itself may not be a normal double. The first product
  // stays normal and exact, so rounding to the coarser subnormal spacing happens once, in the
  // multiplication by 2^-600.
  if (m < -1021) return (y * power_of_two(m + 600)) * power_of_two(-600);
  return y * power_of_two(m);
}

// ---- log -------------------------------------------------------------------

// For c = 1 + j/128: {1/c rounded, -log of that rounded value as hi + lo}.
constexpr double kLogTable[128][3] = {
    {0x1p+0, -0x0p+0, 0x0p+0},
    {0x1.fc07f01fc07fp-1, 0x1.fe02a6b106799p-8, -0x1.e44b7e3711e7fp-67},
    {0x1.f81f81f81f82p-1, 0x1.fc0a8b0fc03c4p-7, -0x1.83092c5964281p-62},
    {0x1.f44659e4a4271p-1, 0x1.7b91b07d5b126p-6, -0x1.6d80ab38e943p-62},
    {0x1.f07c1f07c1f08p-1, 0x1.f829b0e7832f8p-6, 0x1.33e3f04f1ef25p-60},
    {0x1.ecc07b301eccp-1, 0x1.39e87b9febd68p-5, -0x1.5bfa937f551b7p-59},
    {0x1.e9131abf0b767p-1, 0x1.77458f632dcffp-5, 0x1.8d3ca87b92968p-63},
    {0x1.e573ac901e574p-1, 0x1.b42dd711971b9p-5, 0x1.0a34531f67db5p-59},
    {0x1.e1e1e1e1e1e1ep-1, 0x1.f0a30c01162a8p-5, 0x1.85f325c5bbacdp-59},
    {0x1.de5d6e3f8868ap-1, 0x1.16536eea37ae3p-4, 0x1.2189705cf74cap-58},
    {0x1.dae6076b981dbp-1, 0x1.341d7961bd1dp-4, -0x1.3599f227becbbp-58},
    {0x1.d77b654b82c34p-1, 0x1.51b073f06183cp-4, -0x1.5b61c65e5741ap-58},
    {0x1.d41d41d41d41dp-1, 0x1.6f0d28ae56b4ep-4, -0x1.20db323097324p-59},
    {0x1.d0cb58f6ec074p-1, 0x1.8c345d6319b23p-4, -0x1.294d2f5668495p-58},
    {0x1.cd85689039b0bp-1, 0x1.a926d3a4ad562p-4, -0x1.d7a16eab1e2adp-59},
    {0x1.ca4b3055ee191p-1, 0x1.c5e548f5bc743p-4, 0x1.2eb0bf7c0b0d9p-59},
    {0x1.c71c71c71c71cp-1, 0x1.e27076e2af2eap-4, -0x1.61578001e015ap-60},
    {0x1.c3f8f01c3f8fp-1, 0x1.fec9131dbeabcp-4, -0x1.5746b9981b36cp-58},
    {0x1.c0e070381c0ep-1, 0x1.0d77e7cd08e5bp-3, 0x1.9a5dc5e9030adp-57},
    {0x1.bdd2b899406f7p-1, 0x1.1b72ad52f67a2p-3, -0x1.fbe7ee5c69946p-57},
    {0x1.bacf914c1badp-1, 0x1.29552f81ff521p-3, 0x1.301771c407dcp-57},
    {0x1.b7d6c3dda338bp-1, 0x1.371fc201e8f75p-3, 0x1.e6cb62af18a02p-62},
    {0x1.b4e81b4e81b4fp-1, 0x1.44d2b6ccb7d1cp-3, 0x1.7d3d950f87e23p-59},
    {0x1.b2036406c80d9p-1, 0x1.526e5e3a1b438p-3, -0x1.546ff8a470d3ap-57},
    {0x1.af286bca1af28p-1, 0x1.5ff3070a793d6p-3, -0x1.bc60efafc6f6cp-58},
    {0x1.ac5701ac5701bp-1, 0x1.6d60fe719d21bp-3, 0x1.d551d97132e87p-57},
    {0x1.a98ef606a63bep-1, 0x1.7ab890210d907p-3, -0x1.1072534a57e7dp-57},
    {0x1.a6d01a6d01a6dp-1, 0x1.87fa06520c911p-3, -0x1.9f7fdbfa08d9ap-57},
    {0x1.a41a41a41a41ap-1, 0x1.9525a9cf456b6p-3, -0x1.26fb3e2b1d1dap-57},
    {0x1.a16d3f97a4b02p-1, 0x1.a23bc1fe2b561p-3, 0x1.24dc46c1ea664p-57},
    {0x1.9ec8e951033d9p-1, 0x1.af3c94e80bff3p-3, 0x1.a3398064df33ep-57},
    {0x1.9c2d14ee4a102p-1, 0x1.bc286742d8cd4p-3, 0x1.cfce744870f57p-58},
    {0x1.999999999999ap-1, 0x1.c8ff7c79a9a2p-3, -0x1.4f689f8434011p-57},
    {0x1.970e4f80cb872p-1, 0x1.d5c216b4fbb94p-3, -0x1.a37794d03657dp-58},
    {0x1.948b0fcd6e9ep-1, 0x1.e27076e2af2e8p-3, -0x1.61578001e015ep-59},
    {0x1.920fb49d0e229p-1, 0x1.ef0adcbdc5935p-3, 0x1.e8637950dc20dp-57},
    {0x1.8f9c18f9c18fap-1, 0x1.fb9186d5e3e29p-3, 0x1.355519b0de535p-57},
    {0x1.8d3018d3018d3p-1, 0x1.0402594b4d041p-2, -0x1.08ec217a5022dp-57},
    {0x1.8acb90f6bf3aap-1, 0x1.0a324e27390e2p-2, 0x1.bdcfde8061c03p-56},
    {0x1.886e5f0abb04ap-1, 0x1.1058bf9ae4ad4p-2, 0x1.3f415699663ecp-63},
    {0x1.8618618618618p-1, 0x1.1675cababa60fp-2, 0x1.ce63eab883727p-61},
    {0x1.83c977ab2beddp-1, 0x1.1c898c16999fbp-2, 0x1.9f1a39d500e3cp-56},
    {0x1.8181818181818p-1, 0x1.22941fbcf7966p-2, -0x1.dbd7ac258a2bdp-58},
    {0x1.7f405fd017f4p-1, 0x1.2895a13de86a4p-2, 0x1.7ad24c13f040fp-56},
    {0x1.7d05f417d05f4p-1, 0x1.2e8e2bae11d31p-2, -0x1.1e99b72bd7bf2p-57},
    {0x1.7ad2208e0ecc3p-1, 0x1.347dd9a987d56p-2, -0x1.16ea62c048cfbp-56},
    {0x1.78a4c8178a4c8p-1, 0x1.3a64c556945eap-2, 0x1.cbcd735d03424p-60},
    {0x1.767dce434a9b1p-1, 0x1.404308686a7e4p-2, -0x1.f79f6c1059cdbp-57},
    {0x1.745d1745d1746p-1, 0x1.4618bc21c5ec2p-2, -0x1.7a42642661c62p-61},
    {0x1.724287f46debcp-1, 0x1.4be5f957778a1p-2, -0x1.4b366b609027ap-58},
    {0x1.702e05c0b817p-1, 0x1.51aad872df82ep-2, -0x1.d8db0a7cc1543p-56},
    {0x1.6e1f76b4337c7p-1, 0x1.5767717455a6cp-2, -0x1.fb2a49af933e8p-57},
    {0x1.6c16c16c16c17p-1, 0x1.5d1bdbf5809cap-2, -0x1.7dc9c7c23801fp-56},
    {0x1.6a13cd153729p-1, 0x1.62c82f2b9c796p-2, -0x1.090a0dd59fe35p-58},
    {0x1.6816816816817p-1, 0x1.686c81e9b14adp-2, 0x1.710af840538e3p-56},
    {0x1.661ec6a5122f9p-1, 0x1.6e08eaa2ba1e4p-2, -0x1.bfb1b39ca3a0fp-56},
    {0x1.642c8590b2164p-1, 0x1.739d7f6bbd007p-2, 0x1.ce24c53fad3fp-58},
    {0x1.623fa7701624p-1, 0x1.792a55fdd47a1p-2, 0x1.f057691fe9ed7p-56},
    {0x1.6058160581606p-1, 0x1.7eaf83b82afc2p-2, -0x1.698b43096b576p-59},
    {0x1.5e75bb8d015e7p-1, 0x1.842d1da1e8b18p-2, 0x1.54ec519784677p-56},
    {0x1.5c9882b931057p-1, 0x1.89a3386c1425bp-2, 0x1.2d38c40881e0bp-57},
    {0x1.5ac056b015acp-1, 0x1.8f11e873662c8p-2, 0x1.f85da755a61a3p-56},
    {0x1.58ed2308158edp-1, 0x1.947941c2116fbp-2, 0x1.1266e8a3e8838p-57},
    {0x1.571ed3c506b3ap-1, 0x1.99d958117e08ap-2, -0x1.315b444ee1f38p-56},
    {0x1.5555555555555p-1, 0x1.9f323ecbf984dp-2, -0x1.a92e513217f58p-59},
    {0x1.5390948f40febp-1, 0x1.a484090e5bb09p-2, 0x1.fff29adc3ad3bp-56},
    {0x1.51d07eae2f815p-1, 0x1.a9cec9a9a084ap-2, -0x1.ab7b00ad0dabcp-58},
    {0x1.5015015015015p-1, 0x1.af1293247786bp-2, 0x1.533844a15dc28p-58},
    {0x1.4e5e0a72f0539p-1, 0x1.b44f77bcc8f64p-2, -0x1.a0892a8b38eedp-61},
    {0x1.4cab88725af6ep-1, 0x1.b9858969310fdp-2, -0x1.f3827583b8877p-57},
    {0x1.4afd6a052bf5bp-1, 0x1.beb4d9da71b7ap-2, 0x1.be1874deaef08p-56},
    {0x1.49539e3b2d067p-1, 0x1.c3dd7a7cdad4dp-2, 0x1.7d9e0a5bd4d37p-57},
    {0x1.47ae147ae147bp-1, 0x1.c8ff7c79a9a21p-2, 0x1.3097607bcbfeep-56},
    {0x1.460cbc7f5cf9ap-1, 0x1.ce1af0b85f3ecp-2, -0x1.6416a1aa97b31p-57},
    {0x1.446f86562d9fbp-1, 0x1.d32fe7e00ebd5p-2, 0x1.4ef6465f5f46ep-57},
    {0x1.42d6625d51f87p-1, 0x1.d83e7258a2f3ep-2, 0x1.c515ba2ec9444p-58},
    {0x1.4141414141414p-1, 0x1.dd46a04c1c4a1p-2, -0x1.19d95b62e2476p-62},
    {0x1.3fb013fb013fbp-1, 0x1.e24881a7c6c26p-2, 0x1.05ec7a2caa523p-57},
    {0x1.3e22cbce4a902p-1, 0x1.e744261d68789p-2, 0x1.cdf68dbcf2ed3p-56},
    {0x1.3c995a47babe7p-1, 0x1.ec399d2468cc1p-2, -0x1.94623581958cfp-59},
    {0x1.3b13b13b13b14p-1, 0x1.f128f5faf06ecp-2, -0x1.328df13bb38c2p-56},
    {0x1.3991c2c187f63p-1, 0x1.f6123fa7028adp-2, 0x1.5456c3cb6cd06p-58},
    {0x1.3813813813814p-1, 0x1.faf588f78f31dp-2, 0x1.cd7d9f2754362p-57},
    {0x1.3698df3de0748p-1, 0x1.ffd2e0857f497p-2, -0x1.4d05f9366f27fp-59},
    {0x1.3521cfb2b78c1p-1, 0x1.02552a5a5d0ffp-1, 0x1.e9c695d7ee8p-57},
    {0x1.33ae45b57bcb2p-1, 0x1.04bdf9da926d2p-1, 0x1.8fe60804593bfp-56},
    {0x1.323e34a2b10bfp-1, 0x1.0723e5c1cdf41p-1, -0x1.6a1a71dbba44ep-59},
    {0x1.30d190130d19p-1, 0x1.0986f4f573521p-1, -0x1.37012b5805e02p-56},
    {0x1.2f684bda12f68p-1, 0x1.0be72e4252a83p-1, 0x1.b4c4bdd99efffp-56},
    {0x1.2e025c04b8097p-1, 0x1.0e44985d1cc8cp-1, -0x1.c546885a5a707p-59},
    {0x1.2c9fb4d812cap-1, 0x1.109f39e2d4c96p-1, 0x1.f78fb26c2de46p-55},
    {0x1.2b404ad012b4p-1, 0x1.12f719593efbdp-1, -0x1.67f6e731c1795p-56},
    {0x1.29e4129e4129ep-1, 0x1.154c3d2f4d5eap-1, 0x1.98f33a3965e29p-57},
    {0x1.288b01288b013p-1, 0x1.179eabbd899ap-1, -0x1.c73e320bf059fp-58},
    {0x1.27350b8812735p-1, 0x1.19ee6b467c96fp-1, -0x1.fa3422887e218p-57},
    {0x1.25e22708092f1p-1, 0x1.1c3b81f713c25p-1, -0x1.0b583899021d1p-56},
    {0x1.2492492492492p-1, 0x1.1e85f5e7040d1p-1, -0x1.084e99683070ep-55},
    {0x1.23456789abcdfp-1, 0x1.20cdcd192ab6ep-1, -0x1.aabf0bc229014p-55},
    {0x1.21fb78121fb78p-1, 0x1.23130d7bebf43p-1, -0x1.748725e374d6ep-55},
    {0x1.20b470c67c0d9p-1, 0x1.2555bce98f7cap-1, 0x1.9810eb6b440f4p-55},
    {0x1.1f7047dc11f7p-1, 0x1.2795e1289b11bp-1, 0x1.ade0fcf6e5a1dp-55},
    {0x1.1e2ef3b3fb874p-1, 0x1.29d37fec2b08bp-1, 0x1.01735b2e9733fp-55},
    {0x1.1cf06ada2811dp-1, 0x1.2c0e9ed448e8cp-1, -0x1.8a158f3917586p-55},
    {0x1.1bb4a4046ed29p-1, 0x1.2e47436e40268p-1, 0x1.0950861a4886bp-55},
    {0x1.1a7b9611a7b96p-1, 0x1.307d7334f10bep-1, 0x1.fdac850fab36dp-56},
    {0x1.19453808ca29cp-1, 0x1.32b1339121d71p-1, 0x1.d02ab5b3d916bp-56},
    {0x1.1811811811812p-1, 0x1.34e289d9ce1d2p-1, 0x1.775c96c42e729p-56},
    {0x1.16e0689427379p-1, 0x1.37117b54747b6p-1, -0x1.808bf6deec882p-55},
    {0x1.15b1e5f75270dp-1, 0x1.393e0d3562a1ap-1, -0x1.38eef67f2483ap-55},
    {0x1.1485f0e0acd3bp-1, 0x1.3b68449fffc23p-1, 0x1.c63b7b06164dap-55},
    {0x1.135c81135c811p-1, 0x1.3d9026a7156fbp-1, 0x1.0084c7a15a4f5p-58},
    {0x1.12358e75d3033p-1, 0x1.3fb5b84d16f43p-1, 0x1.0a74ea82e55dfp-56},
    {0x1.1111111111111p-1, 0x1.41d8fe84672afp-1, -0x1.ee6d0cf42e7fap-55},
    {0x1.0fef010fef011p-1, 0x1.43f9fe2f9ce67p-1, 0x1.e1c9ee6d83b86p-55},
    {0x1.0ecf56be69c9p-1, 0x1.4618bc21c5ec2p-1, 0x1.e85bd9bd99e3ap-56},
    {0x1.0db20a88f4696p-1, 0x1.48353d1ea88dfp-1, -0x1.40a85d133f80bp-55},
    {0x1.0c9714fbcda3bp-1, 0x1.4a4f85db03ebbp-1, -0x1.d76102e1644f2p-55},
    {0x1.0b7e6ec259dc8p-1, 0x1.4c679afccee39p-1, -0x1.e971322ce79p-57},
    {0x1.0a6810a6810a7p-1, 0x1.4e7d811b75bbp-1, -0x1.5d3d9ea6e9ea8p-55},
    {0x1.0953f39010954p-1, 0x1.50913cc01686bp-1, 0x1.9e59d2d85ab62p-56},
    {0x1.0842108421084p-1, 0x1.52a2d265bc5abp-1, 0x1.73be4578ad97bp-56},
    {0x1.073260a47f7c6p-1, 0x1.54b2467999498p-1, 0x1.f4550a2d0f60cp-55},
    {0x1.0624dd2f1a9fcp-1, 0x1.56bf9d5b3f399p-1, 0x1.11c6217363fcbp-57},
    {0x1.05197f7d73404p-1, 0x1.58cadb5cd7989p-1, 0x1.624bc9764c22cp-55},
    {0x1.041041041041p-1, 0x1.5ad404c359f2dp-1, 0x1.eca6aa97c08e7p-55},
    {0x1.03091b51f5e1ap-1, 0x1.5cdb1dc6c1765p-1, 0x1.47b71e2eb8419p-56},
    {0x1.0204081020408p-1, 0x1.5ee02a9241676p-1, -0x1.bca7da80b6f7ep-55},
    {0x1.010101010101p-1, 0x1.60e32f44788d9p-1, -0x1.58376a5f4b135p-57},
};

// ln2 = kLn2Hi + kLn2Lo (+ 2^-97); 42 significant bits in the first piece,
// so k * kLn2Hi is exact for |k| < 2^11.
constexpr double kLn2Hi = 0x1.62e42fefa38p-1;
constexpr double kLn2Lo = 0x1.ef35793c7673p-45;
// ln2 = kLn2Full[0] + kLn2Full[1] (+ 2^-110), both pieces 53 bits.
constexpr double kLn2Full[2] = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

// log(x) = hi + lo for finite x > 0, relative error below 2^-66.
// x = 2^k m, m in [1, 2); c = 1 + j/128 nearest m; with g ~ 1/c from the
// table, t = m g - 1 is exact as a double-double and |t| <= 2^-8; log(1+t)
// by Taylor to degree 8.
void log_double_double(double x, double *hi, double *lo) {
  int k = 0;
  // A subnormal has a zero exponent field and leading zeros in its mantissa, so the bit steps
  // below would misread it. Scaling by 2^54 is exact and makes it normal; k starts at -54 to take
  // the factor out again.
  if (x < 0x1p-1022) {  // subnormal
    x *= 0x1p54;
    k = -54;
  }
  const std::uint64_t bits = to_bits(x);
  // The shift yields just the exponent because x is positive; a set sign bit would add 2048.
  k += static_cast<int>(bits >> 52) - 1023;
  const std::uint64_t mantissa = bits & 0x000fffffffffffffULL;
  double m = from_bits(mantissa | 0x3ff0000000000000ULL);
  // The top 8 mantissa bits count 256ths; adding 1 and halving rounds them to the nearest 128th.
  // For m = 1.5 they are 128, so j = (128 + 1) >> 1 = 64 and c = 1.5. From m = 1 + 255/256 up, j
  // becomes 128, one past the table.
  int j = static_cast<int>(((mantissa >> 44) + 1) >> 1);
  // Such an m is treated as just below 1 with the next exponent. This matters for x just below 1:
  // 0.999 arrives as m = 1.998 with k = -1 and leaves as m = 0.999 with k = 0 and row 0, so the
  // result is log(1 - 0.001) alone. Otherwise -ln2 and a table value close to ln2 would nearly
  // cancel and cost relative accuracy.
  if (j == 128) {
    m *= 0.5;
    k += 1;
    j = 0;
  }
  double p, p_err;
  two_product(m, kLogTable[j][0], &p, &p_err);
  double t, t_lo;
  two_sum(p - 1.0, p_err, &t, &t_lo);  // p - 1 exact
  // These are the terms of log(1 + t) from t^3 on. The terms t and -t^2/2 are too large for one
  // rounded sum and are carried as pairs below.
  const double series =
      t * t * t *
      (1.0 / 3 -
       t * (0.25 -
            t * (0.2 - t * (1.0 / 6 - t * (1.0 / 7 - t * 0.125)))));
  double h, h_err;
  two_product(0.5 * t, t, &h, &h_err);
  double s, s_err;
  two_sum(t, -h, &s, &s_err);
  // t * t_lo is what t^2/2 changes by when t is replaced by t + t_lo; the square of t_lo is
  // negligible.
  const double log1p_lo = s_err + ((t_lo - h_err) - t * t_lo) + series;
  const double dk = static_cast<double>(k);
  double a, a_err;
  // The ordering rule of fast_two_sum does not hold here, since with k = 0 the first operand is 0
  // and the table value is the larger, so the full two_sum is used. The next sum takes it for the
  // same reason: with k = 0 and j = 0, a is 0 and s is everything.
  two_sum(dk * kLn2Hi, kLogTable[j][1], &a, &a_err);
  double b, b_err;
  two_sum(a, s, &b, &b_err);
  const double tail =
      ((a_err + b_err) + log1p_lo) + (kLogTable[j][2] + dk * kLn2Lo);
  fast_two_sum(b, tail, hi, lo);
}

// 1/ln10 = hi + lo.
constexpr double kInvLn10Hi = 0x1.bcb7b1526e50ep-2;
constexpr double kInvLn10Lo = 0x1.95355baaafad3p-57;

// ---- cos, sin --------------------------------------------------------------

constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kPiBy4 = 0x1.921fb54442d18p-1;
// pi/2 in three 33-bit pieces and a 53-bit one (the remainder ~2^-157).
constexpr double kPiBy2Short[4] = {0x1.921fb544p+0, 0x1.0b4611a6p-34,
                                   0x1.3198a2ep-69, 0x1.b839a252049c1p-104};
// pi/2 in four 53-bit pieces (the remainder ~2^-218).
constexpr double kPiBy2Long[4] = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54,
                                  -0x1.f1976b7ed8fbcp-110,
                                  0x1.4cf98e804177dp-164};

// hi + lo = x - n pi/2 for |n| <= 2^20: the 33-bit pieces times n are exact
// and x - n * piece[0] is exact (Sterbenz).
void reduce_short(double x, double n, double *hi, double *lo) {
  // The subtraction runs from the largest piece to the smallest, and e1 and e2 keep what each step
  // rounds off. When x lies close to a multiple of pi/2 the leading pieces cancel, and the later
  // ones supply the digits of the result.
  const double a = x - n * kPiBy2Short[0];
  double s1, e1, s2, e2;
  two_sum(a, -(n * kPiBy2Short[1]), &s1, &e1);
  two_sum(s1, -(n * kPiBy2Short[2]), &s2, &e2);
  const double tail = (e1 + e2) - n * kPiBy2Short[3];
  fast_two_sum(s2, tail, hi, lo);
}

// The same for 2^20 < |n| < 2^51, with split products.
void reduce_long(double x, double n, double *hi, double *lo) {
  // With n this large, n times a piece no longer fits one double, so both halves of each split
  // product are subtracted. s holds the running remainder and tail gathers the rounding errors;
  // they are joined once, after the last piece.
  double s = x, tail = 0.0;
  for (int i = 0; i < 4; ++i) {
    double p, p_err, e;
    two_product(n, kPiBy2Long[i], &p, &p_err);
    two_sum(s, -p, &s, &e);
    tail += e;
    two_sum(s, -p_err, &s, &e);
    tail += e;
  }
  fast_two_sum(s, tail, hi, lo);
}

// Quadrant n mod 4 and x - n pi/2 = hi + lo, |hi| <~ pi/4, for finite x.
// Beyond |x| ~ 2^51 the quotient is not an exact integer: x is first cut
// down by multiples of 2 pi with rounded products (finite, no bound).
int reduce(double x, double *hi, double *lo) {
  const double ax = x < 0.0 ? -x : x;
  // A small x is returned as it stands, so no error enters and the quadrant is 0.
  if (ax <= kPiBy4) {
    *hi = x;
    *lo = 0.0;
    return 0;
  }
  double t = x * kTwoOverPi;
  // The negated test also holds for NaN, which would keep the loop running for ever, so callers
  // must turn away NaN and infinities first. For finite x each pass removes nearly the whole
  // value, so t shrinks quickly.
  while (!(t < 0x1p51 && t > -0x1p51)) {
    const double big = t < 0.0 ? -t : t;
    // n4 is a multiple of 4, that is of whole turns, so dropping it leaves the quadrant unchanged.
    // From 2^54 on doubles are spaced by at least 4, so t already is such a multiple.
    const double n4 = big >= 0x1p54 ? t : 4.0 * round_to_integer(0.25 * t);
    x = x - n4 * kPiBy2Long[0];
    t = x * kTwoOverPi;
  }
  // For x = 10, t is about 6.37 and n is 6, so hi is about 10 - 9.4248 = 0.5752 and the quadrant
  // is 6 & 3 = 2. The sine is then -sin(0.5752), about -0.544.
  double n = round_to_integer(t);
  if (n <= 1048576.0 && n >= -1048576.0)
    reduce_short(x, n, hi, lo);
  else
    reduce_long(x, n, hi, lo);
  // A rounded quotient of a large x can miss by one; step back into range.
  if (!(*hi <= kPiBy4 && *hi >= -kPiBy4)) {
    // Moving the remainder by one quarter turn goes with moving n by one the same way, so x = n
    // pi/2 + hi + lo still holds.
    const double step = *hi > 0.0 ? 1.0 : -1.0;
    double h, e;
    two_sum(*hi, -step * kPiBy2Long[0], &h, &e);
    fast_two_sum(h, e + (*lo - step * kPiBy2Long[1]), hi, lo);
    n += step;
  }
  // Goes through a 64-bit integer because n can be near 2^51. The mask gives a quadrant in 0..3
  // for negative n too: -1 becomes 3.
  return static_cast<int>(static_cast<std::int64_t>(n) & 3);
}

// sin(x + y) on |x| <= ~pi/4, |y| <= ulp(x): odd polynomial of degree 13.
double sin_kernel(double x, double y) {
  // The same coefficients stand as literals in sin_kernel4, as those of cos_kernel do in
  // cos_kernel4; change both places together.
  const double s1 = -1.66666666666666324348e-01;
  const double s2 = 8.33333333332248946124e-03;
  const double s3 = -1.98412698298579493134e-04;
  const double s4 = 2.75573137070700676789e-06;
  const double s5 = -2.50507602534068634195e-08;
  const double s6 = 1.58969099521155010221e-10;
  const double z = x * x;
  const double v = z * x;
  const double r = s2 + z * (s3 + z * (s4 + z * (s5 + z * s6)));
  // Multiplied out, this is x + y - z y / 2 + v s1 + z v r: the sine series in x plus y times the
  // start of the cosine series. x is added last, so the correction is rounded at its own, smaller
  // size.
  return x - ((z * (0.5 * y - v * r) - y) - v * s1);
}

// cos(x + y) on the same range: even polynomial of degree 14, with 1 - z/2
// split so its rounding error is added back.
double cos_kernel(double x, double y) {
  const double c1 = 4.16666666666666019037e-02;
  const double c2 = -1.38888888888741095749e-03;
  const double c3 = 2.48015872894767294178e-05;
  const double c4 = -2.75573143513906633035e-07;
  const double c5 = 2.08757232129817482790e-09;
  const double c6 = -1.13596475577881948265e-11;
  const double z = x * x;
  const double r = z * (c1 + z * (c2 + z * (c3 + z * (c4 + z * (c5 + z * c6)))));
  const double hz = 0.5 * z;
  // w is rounded; (1 - w) - hz recovers exactly what that rounding dropped. The term x * y is the
  // first-order effect of the low part, since the cosine falls by y sin x.
  const double w = 1.0 - hz;
  return w + (((1.0 - w) - hz) + (z * r - x * y));
}

// ---- atan ------------------------------------------------------------------

// atan(j/64) = hi + lo.
constexpr double kAtanTable[65][2] = {
    {0x0p+0, 0x0p+0},
    {0x1.fff555bbb729bp-7, -0x1.220c39d4dff5p-61},
    {0x1.ffd55bba97625p-6, -0x1.5ec431444912cp-60},
    {0x1.7fb818430da2ap-5, -0x1.86ef8f794f105p-63},
    {0x1.ff55bb72cfdeap-5, -0x1.c934d86d23f1dp-60},
    {0x1.3f59f0e7c559dp-4, 0x1.ac4ce285df847p-58},
    {0x1.7ee182602f10fp-4, -0x1.cfb654c0c3d98p-58},
    {0x1.be39ebe6f07c3p-4, 0x1.f7b8f29a05987p-58},
    {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59},
    {0x1.1e1fafb043727p-3, -0x1.b485914dacf8cp-59},
    {0x1.3d6eee8c6626cp-3, 0x1.61a3b0ce9281bp-57},
    {0x1.5c9811e3ec26ap-3, -0x1.054ab2c010f3dp-58},
    {0x1.7b97b4bce5b02p-3, 0x1.347b0b4f881cap-58},
    {0x1.9a6a8e96c8626p-3, 0x1.cf601e7b4348ep-59},
    {0x1.b90d7529260a2p-3, 0x1.17b10d2e0e5abp-61},
    {0x1.d77d5df205736p-3, 0x1.c648d1534597ep-57},
    {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57},
    {0x1.09dc597d86362p-2, 0x1.62e47390cb865p-56},
    {0x1.18bf5a30bf178p-2, 0x1.30ca4748b1bf9p-57},
    {0x1.278372057ef46p-2, -0x1.077cdd36dfc81p-56},
    {0x1.362773707ebccp-2, -0x1.963a544b672d8p-57},
    {0x1.44aa436c2af0ap-2, -0x1.5d5e43c55b3bap-56},
    {0x1.530ad9951cd4ap-2, -0x1.2566480884082p-57},
    {0x1.614840309cfe2p-2, -0x1.a725715711fp-56},
    {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56},
    {0x1.7d5604b63b3f7p-2, 0x1.69c885c2b249ap-56},
    {0x1.8b24d394a1b25p-2, 0x1.b6d0ba3748fa8p-56},
    {0x1.98cd5454d6b18p-2, 0x1.9e6c988fd0a77p-56},
    {0x1.a64eec3cc23fdp-2, -0x1.24dec1b50b7ffp-56},
    {0x1.b3a911da65c6cp-2, 0x1.ae187b1ca504p-56},
    {0x1.c0db4c94ec9fp-2, -0x1.cc1ce70934c34p-56},
    {0x1.cde53432c1351p-2, -0x1.a2cfa4418f1adp-56},
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},
    {0x1.e77eb7f175a34p-2, 0x1.0e53dc1bf3435p-56},
    {0x1.f40dd0b541418p-2, -0x1.a3992dc382a23p-57},
    {0x1.0039c73c1a40cp-1, -0x1.b32c949c9d593p-55},
    {0x1.0657e94db30dp-1, -0x1.d5b495f6349e6p-56},
    {0x1.0c6145b5b43dap-1, 0x1.974fa13b5404fp-58},
    {0x1.1255d9bfbd2a9p-1, -0x1.2bdaee1c0ee35p-58},
    {0x1.1835a88be7c13p-1, 0x1.c621cec00c301p-55},
    {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58},
    {0x1.23b71e2cc9e6ap-1, 0x1.c421c9f38224ep-57},
    {0x1.2958e59308e31p-1, -0x1.09e73b0c6c087p-56},
    {0x1.2ee628406cbcap-1, 0x1.c5d5e9ff0cf8dp-55},
    {0x1.345f01cce37bbp-1, 0x1.1021137c71102p-55},
    {0x1.39c391cd4171ap-1, -0x1.2304331d8bf46p-55},
    {0x1.3f13fb89e96f4p-1, 0x1.ecf8b492644fp-56},
    {0x1.445065b795b56p-1, -0x1.f76d0163f79c8p-56},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},
    {0x1.4e8de5bb6ec04p-1, 0x1.4a33dbeb3796cp-55},
    {0x1.538f57b89061fp-1, -0x1.1bb74abda520cp-55},
    {0x1.587d81f732fbbp-1, -0x1.5e5c9d8c5a95p-56},
    {0x1.5d58987169b18p-1, 0x1.0028e4bc5e7cap-57},
    {0x1.6220d115d7b8ep-1, -0x1.2b785350ee8c1p-57},
    {0x1.66d663923e087p-1, -0x1.6ea6febe8bbbap-56},
    {0x1.6b798920b3d99p-1, -0x1.a80386188c50ep-55},
    {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56},
    {0x1.748978fba8e0fp-1, 0x1.7b2a6165884a1p-59},
    {0x1.78f6bbd5d315ep-1, 0x1.406a08980374p-55},
    {0x1.7d528289fa093p-1, 0x1.560821e2f3aa9p-55},
    {0x1.819d0b7158a4dp-1, -0x1.bf76229d3b917p-56},
    {0x1.85d69576cc2c5p-1, 0x1.6b66e7fc8b8c3p-57},
    {0x1.89ff5ff57f1f8p-1, -0x1.55b9a5e177a1bp-55},
    {0x1.8e17aa99cc05ep-1, -0x1.ec182ab042f61p-56},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
};

constexpr double kPiHi = 0x1.921fb54442d18p+1;
constexpr double kPiLo = 0x1.1a62633145c07p-53;
constexpr double kPiBy2Hi = 0x1.921fb54442d18p+0;
constexpr double kPiBy2Lo = 0x1.1a62633145c07p-54;

// atan(vh + vl) = hi + lo for 0 <= vh <= 1: c = j/64 nearest v,
// atan(v) = atan(c) + atan(u) with u = (v - c)/(1 + v c), |u| <= 2^-7,
// atan(u) by Taylor to degree 9.
void atan_double_double(double vh, double vl, double *hi, double *lo) {
  // vh <= 1 keeps j within 0..64, the rows of kAtanTable. For vh = 0.3, j is 19 and c is 0.296875,
  // so u is 0.003125 / 1.0890625, about 0.00287.
  const int j = static_cast<int>(round_to_integer(vh * 64.0));
  const double c = j * 0.015625;
  double num, num_lo;
  two_sum(vh - c, vl, &num, &num_lo);  // vh - c exact
  double p, p_err;
  two_product(vh, c, &p, &p_err);
  double den, den_lo;
  // The fast sum is allowed because vh and c are at most 1, so p does not exceed 1.
  fast_two_sum(1.0, p, &den, &den_lo);
  den_lo += p_err + vl * c;
  const double u = num / den;
  double q, q_err;
  // u is a rounded quotient. Multiplying it back gives the remainder num - u * den almost without
  // error; dividing that by den, together with the low parts of both operands, gives the missing
  // low part of u.
  two_product(u, den, &q, &q_err);
  const double u_lo = (((num - q) - q_err) + num_lo - u * den_lo) / den;
  const double z = u * u;
  const double series =
      u * z * (-1.0 / 3 + z * (0.2 + z * (-1.0 / 7 + z * (1.0 / 9))));
  double s, s_err;
  // For j = 0 the table value is 0 and u is the larger operand, so two_sum is needed here.
  two_sum(kAtanTable[j][0], u, &s, &s_err);
  const double tail = (s_err + u_lo) + (series + kAtanTable[j][1]);
  fast_two_sum(s, tail, hi, lo);
}

// c_hi + c_lo + sign * (b_hi + b_lo), rounded to a double.
double add_double_double(double c_hi, double c_lo, double sign, double b_hi,
                         double b_lo) {
  // sign must be 1 or -1, so multiplying by it rounds nothing. Both low parts are added before the
  // final sum.
  double s, e;
  two_sum(c_hi, sign * b_hi, &s, &e);
  return s + (e + (c_lo + sign * b_lo));
}

}  // namespace

double exp(double x) {
  if (is_nan(x)) return x + x;
  // Both limits must be tested before the kernel runs, since its conversion to int and its scaling
  // rely on a bounded n. The infinities need no case of their own: they end in these two
  // comparisons.
  if (x > kExpOverflow) return kInfinity;
  if (x < kExpUnderflow) return 0.0;
  return exp_double_double(x, 0.0);
}

// 2^x = exp(x ln2) with the product kept as a double-double; for integer x
// the table index is 0 and the result exact.
double exp2(double x) {
  if (is_nan(x)) return x + x;
  if (x > 1024.0) return kInfinity;
  if (x < -1075.0) return 0.0;
  double p, p_err;
  two_product(x, kLn2Full[0], &p, &p_err);
  double hi, lo;
  fast_two_sum(p, p_err + x * kLn2Full[1], &hi, &lo);
  // The tests on x above are coarse and merely bound the product. The kernel's limits apply to x
  // ln2, so the product is tested again.
  if (hi > kExpOverflow) return kInfinity;
  if (hi < kExpUnderflow) return 0.0;
  return exp_double_double(hi, lo);
}

double log(double x) {
  // Negative zero is not below 0, so it passes this line and gives -infinity on the next one, as
  // positive zero does.
  if (is_nan(x) || x < 0.0) return kNaN;
  if (x == 0.0) return -kInfinity;
  if (x == kInfinity) return x;
  double hi, lo;
  log_double_double(x, &hi, &lo);
  // fast_two_sum has already rounded the sum into hi, so lo is less than the last bit and can be
  // dropped.
  return hi;
}

double log10(double x) {
  if (is_nan(x) || x < 0.0) return kNaN;
  if (x == 0.0) return -kInfinity;
  if (x == kInfinity) return x;
  double hi, lo;
  log_double_double(x, &hi, &lo);
  double p, p_err;
  // The main product is split so its error is kept, and the two cross terms bring in the low parts
  // of both factors. The product lo * kInvLn10Lo is too small to matter.
  two_product(hi, kInvLn10Hi, &p, &p_err);
  return p + (p_err + (hi * kInvLn10Lo + lo * kInvLn10Hi));
}

namespace {

// 0 for non-integers, 1 for odd integers, 2 for even integers.
int integer_kind(double y) {
  const double ay = y < 0.0 ? -y : y;
  // From 2^53 on doubles are spaced by 2 or more, so every finite one is an even integer.
  if (ay >= 0x1p53) return ay == kInfinity ? 0 : 2;
  if (round_to_integer(ay) != ay) return 0;
  // An even integer stays an integer when halved: 6 gives 3, kind 2, while 7 gives 3.5, which
  // rounds to 4 and so is kind 1.
  const double half = 0.5 * ay;
  return round_to_integer(half) == half ? 2 : 1;
}

}  // namespace

double pow(double x, double y) {
  // These two cases come before the NaN test because C defines pow(NaN, 0) and pow(1, NaN) as 1.
  if (y == 0.0 || x == 1.0) return 1.0;
  if (is_nan(x) || is_nan(y)) return x + y;
  const int kind = integer_kind(y);
  const double ax = x < 0.0 ? -x : x;
  const double ay = y < 0.0 ? -y : y;
  // With an infinite exponent the outcome depends on whether |x| grows or shrinks. x = 1 has
  // returned already, so ax == 1 means x = -1, which gives 1. For x = 0.5 and y = -infinity both
  // comparisons are false, hence equal, and the result is infinity.
  if (ay == kInfinity) {
    if (ax == 1.0) return 1.0;
    return (ax > 1.0) == (y > 0.0) ? kInfinity : 0.0;
  }
  // Only an odd integer exponent passes the sign of x on: (-2)^3 is -8 but (-2)^2 is 4. Negative
  // zero compares equal to 0, so its sign is read from 1 / x, which is -infinity.
  const double sign = (x < 0.0 || (x == 0.0 && 1.0 / x < 0.0)) && kind == 1
                          ? -1.0
                          : 1.0;
  if (x == 0.0 || ax == kInfinity) {
    // The result is infinite for a zero base with negative y or an infinite base with positive y,
    // and zero otherwise. pow(-0.0, -3) is therefore -infinity.
    const bool large = (x == 0.0) == (y < 0.0);
    return sign * (large ? kInfinity : 0.0);
  }
  // This has to follow the infinite-base case, in which a negative base with a non-integer
  // exponent still has a defined result. Past this line the logarithm of |x| is enough, as the
  // sign is held apart.
  if (x < 0.0 && kind == 0) return kNaN;
  double lh, ll;
  log_double_double(ax, &lh, &ll);
  double z, z_err;
  // An absolute error in y log x becomes a relative error of the result, and the product can be
  // several hundred, so a logarithm rounded to one double would lose many bits. Hence y multiplies
  // the pair lh + ll and the pair goes into the exponential.
  two_product(y, lh, &z, &z_err);
  double zh, zl;
  fast_two_sum(z, z_err + y * ll, &zh, &zl);
  if (zh > kExpOverflow) return sign * kInfinity;
  if (zh < kExpUnderflow) return sign * 0.0;
  return sign * exp_double_double(zh, zl);
}

void sincos(double x, double *sine, double *cosine) {
  // reduce needs a finite argument, so NaN and both infinities end here with NaN in both outputs.
  if (is_nan(x) || x == kInfinity || x == -kInfinity) {
    *sine = kNaN;
    *cosine = kNaN;
    return;
  }
  double hi, lo;
  const int quadrant = reduce(x, &hi, &lo);
  const double s = sin_kernel(hi, lo);
  const double c = cos_kernel(hi, lo);
  // Adding a quarter turn maps sine to cosine and cosine to minus sine. For x = 2 the quadrant is
  // 1 and hi about 0.4292, so the sine is cos(0.4292), about 0.9093, and the cosine is
  // -sin(0.4292), about -0.4161.
  switch (quadrant) {
    case 0: *sine = s; *cosine = c; break;
    case 1: *sine = c; *cosine = -s; break;
    case 2: *sine = -s; *cosine = -c; break;
    default: *sine = -c; *cosine = s; break;
  }
}

double cos(double x) {
  if (is_nan(x) || x == kInfinity || x == -kInfinity) return kNaN;
  double hi, lo;
  // The same cases as the cosine column of sincos, but with one kernel evaluated instead of two.
  // Keep the two tables in step.
  switch (reduce(x, &hi, &lo)) {
    case 0: return cos_kernel(hi, lo);
    case 1: return -sin_kernel(hi, lo);
    case 2: return -cos_kernel(hi, lo);
    default: return sin_kernel(hi, lo);
  }
}

double sin(double x) {
  if (is_nan(x) || x == kInfinity || x == -kInfinity) return kNaN;
  double hi, lo;
  // These cases follow the sine column of sincos and must agree with it.
  switch (reduce(x, &hi, &lo)) {
    case 0: return sin_kernel(hi, lo);
    case 1: return cos_kernel(hi, lo);
    case 2: return -sin_kernel(hi, lo);
    default: return -cos_kernel(hi, lo);
  }
}

double atan2(double y, double x) {
  if (is_nan(x) || is_nan(y)) return x + y;
  // Both signs are taken apart from the values, with 1 / y telling -0 from +0. The sign of a zero
  // decides the result: atan2(0, -1) is pi and atan2(-0.0, -1) is -pi.
  const bool negative_y = y < 0.0 || (y == 0.0 && 1.0 / y < 0.0);
  const bool negative_x = x < 0.0 || (x == 0.0 && 1.0 / x < 0.0);
  const double sy = negative_y ? -1.0 : 1.0;
  double ax = negative_x ? -x : x;
  double ay = negative_y ? -y : y;
  // This also takes the case of both arguments being zero, which would otherwise divide 0 by 0
  // further down.
  if (ay == 0.0) return sy * (negative_x ? kPiHi : 0.0);
  // Two infinities become 1 / 1 and give pi/4 before the quadrant is applied; a finite argument
  // beside an infinite one becomes 0.
  if (ax == kInfinity || ay == kInfinity) {
    // Ratios 0, 1 or infinity: the same reconstruction as below.
    ax = ax == kInfinity ? 1.0 : 0.0;
    ay = ay == kInfinity ? 1.0 : 0.0;
  }
  // A common power of two keeps the split products in range.
  const double big = ax > ay ? ax : ay;
  if (big > 0x1p500) {
    ax *= 0x1p-600;
    ay *= 0x1p-600;
  } else if (big < 0x1p-500) {
    ax *= 0x1p600;
    ay *= 0x1p600;
  }
  // Dividing the smaller by the larger keeps v in 0..1, the range atan_double_double accepts. The
  // swap is undone below through atan(a/b) = pi/2 - atan(b/a).
  const bool swap = ay > ax;
  const double num = swap ? ax : ay;
  const double den = swap ? ay : ax;
  const double v = num / den;
  double q, q_err;
  two_product(v, den, &q, &q_err);
  // The remainder of the rounded division, divided by den, is the low part of the ratio.
  const double v_lo = ((num - q) - q_err) / den;
  double a_hi, a_lo;
  atan_double_double(v, v_lo, &a_hi, &a_lo);
  double result;
  // Unfolds the first-octant angle. atan2(1, -2) has v = 0.5 and no swap, so the result is pi -
  // 0.4636, about 2.678. atan2(2, -1) has the same v but swapped, and gives pi/2 + 0.4636, about
  // 2.034.
  if (!swap)
    result = negative_x ? add_double_double(kPiHi, kPiLo, -1.0, a_hi, a_lo)
                        : a_hi;
  else
    result = add_double_double(kPiBy2Hi, kPiBy2Lo, negative_x ? 1.0 : -1.0,
                               a_hi, a_lo);
  return sy * result;
}

// ---- batch forms -------------------------------------------------------

namespace {

#if KMATH_WIDE
// Marks single functions for AVX2, so the rest can be built for plain x86-64; such functions may
// run only after has_wide_path has returned true. The attribute names avx2 and not fma, so by
// itself it permits no fused multiply-add, which would round differently from the scalar steps.
#define KMATH_WIDE_FUNCTION __attribute__((target("avx2")))
// The small helpers carry the same target because the compiler will not inline an AVX2 function
// into one built without it.
#define KMATH_WIDE_INLINE inline __attribute__((target("avx2"), always_inline))

KMATH_WIDE_INLINE __m256d broadcast(double v) { return _mm256_set1_pd(v); }

// Follows two_sum operation by operation; the same warning about reassociation applies.
KMATH_WIDE_INLINE void two_sum4(__m256d a, __m256d b, __m256d *s, __m256d *e) {
  const __m256d sum = _mm256_add_pd(a, b);
  const __m256d bv = _mm256_sub_pd(sum, a);
  const __m256d av = _mm256_sub_pd(sum, bv);
  *e = _mm256_add_pd(_mm256_sub_pd(a, av), _mm256_sub_pd(b, bv));
  *s = sum;
}

KMATH_WIDE_INLINE void fast_two_sum4(__m256d a, __m256d b, __m256d *s,
                                     __m256d *e) {
  const __m256d sum = _mm256_add_pd(a, b);
  *e = _mm256_sub_pd(b, _mm256_sub_pd(sum, a));
  *s = sum;
}

// Flips the sign bit as unary minus does. Subtracting from 0 would turn +0 into +0 rather than -0.
KMATH_WIDE_INLINE __m256d negate4(__m256d v) {
  return _mm256_xor_pd(v, broadcast(-0.0));
}

// sin_kernel and cos_kernel, four lanes, the same operations in order.
KMATH_WIDE_INLINE __m256d sin_kernel4(__m256d x, __m256d y) {
  const __m256d z = _mm256_mul_pd(x, x);
  const __m256d v = _mm256_mul_pd(z, x);
  // The polynomial runs from the innermost coefficient outwards, one line per nesting level of the
  // scalar expression.
  __m256d r = _mm256_mul_pd(z, broadcast(1.58969099521155010221e-10));
  r = _mm256_mul_pd(z, _mm256_add_pd(broadcast(-2.50507602534068634195e-08), r));
  r = _mm256_mul_pd(z, _mm256_add_pd(broadcast(2.75573137070700676789e-06), r));
  r = _mm256_mul_pd(z, _mm256_add_pd(broadcast(-1.98412698298579493134e-04), r));
  r = _mm256_add_pd(broadcast(8.33333333332248946124e-03), r);
  const __m256d inner = _mm256_sub_pd(
      _mm256_mul_pd(z, _mm256_sub_pd(_mm256_mul_pd(broadcast(0.5), y),
                                     _mm256_mul_pd(v, r))),
      y);
  return _mm256_sub_pd(
      x, _mm256_sub_pd(inner,
                       _mm256_mul_pd(v, broadcast(-1.66666666666666324348e-01))));
}

// y is the low part of the reduced argument; as in cos_kernel it enters through x * y alone.
KMATH_WIDE_INLINE __m256d cos_kernel4(__m256d x, __m256d y) {
  const __m256d z = _mm256_mul_pd(x, x);
  __m256d r = _mm256_mul_pd(z, broadcast(-1.13596475577881948265e-11));
  r = _mm256_mul_pd(z, _mm256_add_pd(broadcast(2.08757232129817482790e-09), r));
  r = _mm256_mul_pd(z, _mm256_add_pd(broadcast(-2.75573143513906633035e-07), r));
  r = _mm256_mul_pd(z, _mm256_add_pd(broadcast(2.48015872894767294178e-05), r));
  r = _mm256_mul_pd(z, _mm256_add_pd(broadcast(-1.38888888888741095749e-03), r));
  r = _mm256_mul_pd(z, _mm256_add_pd(broadcast(4.16666666666666019037e-02), r));
  const __m256d hz = _mm256_mul_pd(broadcast(0.5), z);
  const __m256d w = _mm256_sub_pd(broadcast(1.0), hz);
  const __m256d correction = _mm256_add_pd(
      _mm256_sub_pd(_mm256_sub_pd(broadcast(1.0), w), hz),
      _mm256_sub_pd(_mm256_mul_pd(z, r), _mm256_mul_pd(x, y)));
  return _mm256_add_pd(w, correction);
}

// reduce() for four lanes whose quotient satisfies |n| <= 2^20; *fast holds
// the lanes where that is so (the others are left to the scalar path).
KMATH_WIDE_INLINE void reduce4(__m256d x, __m256d *hi, __m256d *lo,
                               __m256d *quadrant_n, __m256d *fast) {
  const __m256d shifter = broadcast(6755399441055744.0);
  const __m256d t = _mm256_mul_pd(x, broadcast(kTwoOverPi));
  // Rounds as round_to_integer does. The comparison below is ordered, so lanes holding NaN or
  // infinity fail it and are left out of fast.
  __m256d n = _mm256_sub_pd(_mm256_add_pd(t, shifter), shifter);
  // Holds just the sign bit; andnot with it clears that bit and so yields the absolute value.
  const __m256d abs_mask = broadcast(-0.0);
  *fast = _mm256_cmp_pd(_mm256_andnot_pd(abs_mask, n), broadcast(1048576.0),
                        _CMP_LE_OQ);
  const __m256d a = _mm256_sub_pd(x, _mm256_mul_pd(n, broadcast(kPiBy2Short[0])));
  __m256d s1, e1, s2, e2;
  two_sum4(a, negate4(_mm256_mul_pd(n, broadcast(kPiBy2Short[1]))), &s1, &e1);
  two_sum4(s1, negate4(_mm256_mul_pd(n, broadcast(kPiBy2Short[2]))), &s2, &e2);
  const __m256d tail = _mm256_sub_pd(
      _mm256_add_pd(e1, e2), _mm256_mul_pd(n, broadcast(kPiBy2Short[3])));
  __m256d h, l;
  fast_two_sum4(s2, tail, &h, &l);
  // Small arguments are not reduced at all.
  const __m256d small = _mm256_cmp_pd(_mm256_andnot_pd(abs_mask, x),
                                      broadcast(kPiBy4), _CMP_LE_OQ);
  // blendv takes its second operand where the mask is set. Vector code cannot leave early per
  // lane, so the full reduction has been done for small lanes too and is now replaced by x, 0 and
  // quadrant 0, as in the first branch of reduce.
  h = _mm256_blendv_pd(h, x, small);
  l = _mm256_blendv_pd(l, _mm256_setzero_pd(), small);
  n = _mm256_blendv_pd(n, _mm256_setzero_pd(), small);
  // The step back into range, where the scalar form takes it.
  const __m256d inside =
      _mm256_and_pd(_mm256_cmp_pd(h, broadcast(kPiBy4), _CMP_LE_OQ),
                    _mm256_cmp_pd(h, broadcast(-kPiBy4), _CMP_GE_OQ));
  // The step is worked out for all four lanes, and the final blends keep the unstepped values
  // wherever h was already inside.
  const __m256d step = _mm256_blendv_pd(
      broadcast(-1.0), broadcast(1.0),
      _mm256_cmp_pd(h, _mm256_setzero_pd(), _CMP_GT_OQ));
  __m256d sh, se, fh, fl;
  two_sum4(h, _mm256_mul_pd(negate4(step), broadcast(kPiBy2Long[0])), &sh, &se);
  fast_two_sum4(
      sh,
      _mm256_add_pd(se, _mm256_sub_pd(l, _mm256_mul_pd(step, broadcast(kPiBy2Long[1])))),
      &fh, &fl);
  *hi = _mm256_blendv_pd(fh, h, inside);
  *lo = _mm256_blendv_pd(fl, l, inside);
  *quadrant_n = _mm256_blendv_pd(_mm256_add_pd(n, step), n, inside);
}

// Lane masks for quadrant bits: odd (q & 1), negative cosine (q in 1, 2)
// and negative sine (q in 2, 3).
KMATH_WIDE_INLINE void quadrant_masks4(__m256d n, __m256d *odd, __m256d *cos_flip,
                                       __m256d *sin_flip) {
  // 32 bits are enough for lanes marked fast; the masks of other lanes mean nothing and their
  // results are replaced later. For the cosine, q + 1 has its 2-bit set for q = 1 (2) and q = 2
  // (3) but not for q = 0 (1) or q = 3 (4), which are the quadrants with a minus sign.
  const __m256i q = _mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(n));
  const __m256i one = _mm256_set1_epi64x(1), two = _mm256_set1_epi64x(2);
  *odd = _mm256_castsi256_pd(
      _mm256_cmpeq_epi64(_mm256_and_si256(q, one), one));
  *cos_flip = _mm256_castsi256_pd(_mm256_cmpeq_epi64(
      _mm256_and_si256(_mm256_add_epi64(q, one), two), two));
  *sin_flip = _mm256_castsi256_pd(
      _mm256_cmpeq_epi64(_mm256_and_si256(q, two), two));
}

// Fills whole blocks of four and returns how many elements it did, a multiple of 4, leaving up to
// three for the caller. Either output may be null when it is not wanted.
KMATH_WIDE_FUNCTION int sincos_wide(const double *x, int n, double *sine,
                                    double *cosine) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d v = _mm256_loadu_pd(x + i);
    __m256d hi, lo, q, fast;
    reduce4(v, &hi, &lo, &q, &fast);
    __m256d odd, cos_flip, sin_flip;
    quadrant_masks4(q, &odd, &cos_flip, &sin_flip);
    // With one output asked for and all four lanes of one quadrant parity,
    // that output reads one kernel only (the cosine takes c in even
    // quadrants and s in odd ones, the sine the other way round).
    const int odd_bits = _mm256_movemask_pd(odd);
    const bool both = (sine != nullptr && cosine != nullptr) ||
                      (odd_bits != 0 && odd_bits != 15);
    const bool odd_lanes = odd_bits == 15;
    const bool need_s = both || (cosine != nullptr) == odd_lanes;
    const bool need_c = both || (sine != nullptr) == odd_lanes;
    // A skipped kernel is replaced by zeros. They end up in the output that was not asked for,
    // which is never stored.
    const __m256d s = need_s ? sin_kernel4(hi, lo) : _mm256_setzero_pd();
    const __m256d c = need_c ? cos_kernel4(hi, lo) : _mm256_setzero_pd();
    // cos: q = 0, 1, 2, 3 -> c, -s, -c, s; sin: s, c, -s, -c.
    __m256d cv = _mm256_blendv_pd(c, s, odd);
    cv = _mm256_blendv_pd(cv, negate4(cv), cos_flip);
    __m256d sv = _mm256_blendv_pd(s, c, odd);
    sv = _mm256_blendv_pd(sv, negate4(sv), sin_flip);
    const int fast_bits = _mm256_movemask_pd(fast);
    if (fast_bits == 15) {
      if (sine != nullptr) _mm256_storeu_pd(sine + i, sv);
      if (cosine != nullptr) _mm256_storeu_pd(cosine + i, cv);
    } else {
      alignas(32) double sl[4], cl[4], xl[4];
      _mm256_store_pd(sl, sv);
      _mm256_store_pd(cl, cv);
      // The inputs are copied before anything is stored, so a slow lane is still read correctly
      // when an output array is the same as x.
      _mm256_store_pd(xl, v);
      for (int k = 0; k < 4; ++k) {
        // Only lanes outside the fast range are recomputed; the others keep their vector result.
        if (((fast_bits >> k) & 1) == 0) kmath::sincos(xl[k], &sl[k], &cl[k]);
        if (sine != nullptr) sine[i + k] = sl[k];
        if (cosine != nullptr) cosine[i + k] = cl[k];
      }
    }
  }
  return i;
}

// Veltkamp split and Dekker product, four lanes (split and two_product).
KMATH_WIDE_INLINE void two_product4(__m256d a, __m256d b, __m256d *p,
                                    __m256d *e) {
  // The same splitting constant, 2^27 + 1, and the same order of partial products as the scalar
  // code. The limits on the size of the arguments carry over too.
  const __m256d splitter = broadcast(134217729.0);
  const __m256d ca = _mm256_mul_pd(splitter, a);
  const __m256d ah = _mm256_sub_pd(ca, _mm256_sub_pd(ca, a));
  const __m256d al = _mm256_sub_pd(a, ah);
  const __m256d cb = _mm256_mul_pd(splitter, b);
  const __m256d bh = _mm256_sub_pd(cb, _mm256_sub_pd(cb, b));
  const __m256d bl = _mm256_sub_pd(b, bh);
  const __m256d prod = _mm256_mul_pd(a, b);
  __m256d err = _mm256_sub_pd(_mm256_mul_pd(ah, bh), prod);
  err = _mm256_add_pd(err, _mm256_mul_pd(ah, bl));
  err = _mm256_add_pd(err, _mm256_mul_pd(al, bh));
  *e = _mm256_add_pd(err, _mm256_mul_pd(al, bl));
  *p = prod;
}

// Small non-negative integers held in int64 lanes, as doubles (exact).
KMATH_WIDE_INLINE __m256d small_integers_to_double(__m256i v) {
  // AVX2 has no conversion from 64-bit integers to doubles. Putting v into the empty mantissa of
  // 2^52 makes the double 2^52 + v, and subtracting 2^52 leaves v: 1023 comes out as 1023.0. It
  // holds for v below 2^52.
  const __m256i magic = _mm256_set1_epi64x(0x4330000000000000LL);  // 2^52
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, magic)),
                       broadcast(4503599627370496.0));
}

// log() of four normal positive finite lanes: log_double_double, rounded.
KMATH_WIDE_INLINE void log4_double_double(__m256d x, __m256d *hi,
                                          __m256d *lo) {
  // Has no branch for subnormals and takes the sign bit to be clear, so other lanes give
  // meaningless values that log_wide discards. Their table index stays in range all the same,
  // since it comes from the masked mantissa.
  const __m256i bits = _mm256_castpd_si256(x);
  const __m256d exponent =
      small_integers_to_double(_mm256_srli_epi64(bits, 52));
  const __m256i mantissa =
      _mm256_and_si256(bits, _mm256_set1_epi64x(0x000fffffffffffffLL));
  __m256d m = _mm256_castsi256_pd(
      _mm256_or_si256(mantissa, _mm256_set1_epi64x(0x3ff0000000000000LL)));
  __m256i j = _mm256_srli_epi64(
      _mm256_add_epi64(_mm256_srli_epi64(mantissa, 44), _mm256_set1_epi64x(1)), 1);
  const __m256d top = _mm256_castsi256_pd(
      _mm256_cmpeq_epi64(j, _mm256_set1_epi64x(128)));
  // The lanes that round up to j = 128 are halved here and gain 1 in the exponent just below,
  // which is the scalar j == 128 branch written as blends.
  m = _mm256_blendv_pd(m, _mm256_mul_pd(m, broadcast(0.5)), top);
  const __m256d dk = _mm256_add_pd(
      _mm256_sub_pd(exponent, broadcast(1023.0)),
      _mm256_and_pd(top, broadcast(1.0)));
  // Besides choosing row 0 for those lanes, this keeps the gathers inside the table, whose last
  // row is 127.
  j = _mm256_andnot_si256(_mm256_castpd_si256(top), j);
  // Each row is three doubles, so row j starts at element 3 j; the table pointer moved by 1 or 2
  // then picks the high or low part of the logarithm.
  const __m256i row = _mm256_add_epi64(_mm256_slli_epi64(j, 1), j);  // 3 j
  const double *table = &kLogTable[0][0];
  const __m256d inv = _mm256_i64gather_pd(table, row, 8);
  const __m256d log_hi = _mm256_i64gather_pd(table + 1, row, 8);
  const __m256d log_lo = _mm256_i64gather_pd(table + 2, row, 8);
  __m256d p, p_err, t, t_lo;
  two_product4(m, inv, &p, &p_err);
  two_sum4(_mm256_sub_pd(p, broadcast(1.0)), p_err, &t, &t_lo);
  __m256d poly = _mm256_sub_pd(broadcast(1.0 / 7), _mm256_mul_pd(t, broadcast(0.125)));
  poly = _mm256_sub_pd(broadcast(1.0 / 6), _mm256_mul_pd(t, poly));
  poly = _mm256_sub_pd(broadcast(0.2), _mm256_mul_pd(t, poly));
  poly = _mm256_sub_pd(broadcast(0.25), _mm256_mul_pd(t, poly));
  poly = _mm256_sub_pd(broadcast(1.0 / 3), _mm256_mul_pd(t, poly));
  const __m256d series =
      _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(t, t), t), poly);
  __m256d h, h_err, sum, s_err;
  two_product4(_mm256_mul_pd(broadcast(0.5), t), t, &h, &h_err);
  two_sum4(t, negate4(h), &sum, &s_err);
  const __m256d log1p_lo = _mm256_add_pd(
      _mm256_add_pd(s_err, _mm256_sub_pd(_mm256_sub_pd(t_lo, h_err),
                                         _mm256_mul_pd(t, t_lo))),
      series);
  __m256d a, a_err, b, b_err;
  two_sum4(_mm256_mul_pd(dk, broadcast(kLn2Hi)), log_hi, &a, &a_err);
  two_sum4(a, sum, &b, &b_err);
  const __m256d tail = _mm256_add_pd(
      _mm256_add_pd(_mm256_add_pd(a_err, b_err), log1p_lo),
      _mm256_add_pd(log_lo, _mm256_mul_pd(dk, broadcast(kLn2Lo))));
  fast_two_sum4(b, tail, hi, lo);
}

KMATH_WIDE_INLINE __m256d log4(__m256d x) {
  __m256d hi, lo;
  log4_double_double(x, &hi, &lo);
  return hi;
}

// log10() of four lanes from the double-double logarithm.
KMATH_WIDE_INLINE __m256d log10_4(__m256d x) {
  __m256d hi, lo, p, p_err;
  log4_double_double(x, &hi, &lo);
  // The same pair product as in the scalar log10, including the omitted product of the two low
  // parts.
  two_product4(hi, broadcast(kInvLn10Hi), &p, &p_err);
  return _mm256_add_pd(
      p, _mm256_add_pd(p_err,
                       _mm256_add_pd(_mm256_mul_pd(hi, broadcast(kInvLn10Lo)),
                                     _mm256_mul_pd(lo, broadcast(kInvLn10Hi)))));
}

// exp_double_double() of four lanes with xh in [-707, 709] (the scale 2^m
// stays normal).
KMATH_WIDE_INLINE __m256d exp4(__m256d x, __m256d xl) {
  const __m256d shifter = broadcast(6755399441055744.0);
  const __m256d n = _mm256_sub_pd(
      _mm256_add_pd(_mm256_mul_pd(x, broadcast(kThirtyTwoOverLn2)), shifter),
      shifter);
  // n already holds integers, so this conversion does not round again.
  const __m128i ni = _mm256_cvtpd_epi32(n);
  const __m128i j = _mm_and_si128(ni, _mm_set1_epi32(31));
  // ni - j is a multiple of 32 and may be negative; the arithmetic shift divides it exactly. For
  // ni = -1, j is 31 and -32 >> 5 is -1.
  const __m128i m = _mm_srai_epi32(_mm_sub_epi32(ni, j), 5);
  const __m256d r_hi = _mm256_sub_pd(x, _mm256_mul_pd(n, broadcast(kLn2By32Hi)));
  const __m256d r_lo = _mm256_sub_pd(xl, _mm256_mul_pd(n, broadcast(kLn2By32Lo)));
  __m256d r, r_tail;
  two_sum4(r_hi, r_lo, &r, &r_tail);
  __m256d poly = _mm256_add_pd(broadcast(1.0 / 720), _mm256_mul_pd(r, broadcast(1.0 / 5040)));
  poly = _mm256_add_pd(broadcast(1.0 / 120), _mm256_mul_pd(r, poly));
  poly = _mm256_add_pd(broadcast(1.0 / 24), _mm256_mul_pd(r, poly));
  poly = _mm256_add_pd(broadcast(1.0 / 6), _mm256_mul_pd(r, poly));
  poly = _mm256_add_pd(broadcast(0.5), _mm256_mul_pd(r, poly));
  const __m256d q = _mm256_mul_pd(_mm256_mul_pd(r, r), poly);
  const __m256d p = _mm256_add_pd(r, _mm256_add_pd(r_tail, q));
  const __m256i row = _mm256_slli_epi64(_mm256_cvtepi32_epi64(j), 1);  // 2 j
  const double *table = &kExp2Table[0][0];
  const __m256d t_hi = _mm256_i64gather_pd(table, row, 8);
  const __m256d t_lo = _mm256_i64gather_pd(table + 1, row, 8);
  const __m256d y = _mm256_add_pd(t_hi, _mm256_add_pd(t_lo, _mm256_mul_pd(t_hi, p)));
  // Builds 2^m in one step, without the split scaling of the scalar code. Callers keep x within
  // -707..709, where m runs from -1020 to 1022, so the exponent field stays valid. Widening those
  // limits would need the two-step scaling here.
  const __m256i scale_bits = _mm256_slli_epi64(
      _mm256_add_epi64(_mm256_cvtepi32_epi64(m), _mm256_set1_epi64x(1023)), 52);
  return _mm256_mul_pd(y, _mm256_castsi256_pd(scale_bits));
}

// The normal positive finite lanes by the vector step, the others by the
// scalar form.
template <bool kBase10>
KMATH_WIDE_FUNCTION int log_wide(const double *x, int n, double *y) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d v = _mm256_loadu_pd(x + i);
    // Zero, negative numbers and subnormals fail the first comparison, infinity the second and NaN
    // both, which leaves the special results to the scalar functions.
    const __m256d fast = _mm256_and_pd(
        _mm256_cmp_pd(v, broadcast(0x1p-1022), _CMP_GE_OQ),
        _mm256_cmp_pd(v, broadcast(kInfinity), _CMP_LT_OQ));
    // The vector step runs on slow lanes as well; what it gives for them is thrown away below.
    const __m256d result = kBase10 ? log10_4(v) : log4(v);
    const int fast_bits = _mm256_movemask_pd(fast);
    if (fast_bits == 15) {
      _mm256_storeu_pd(y + i, result);
    } else {
      alignas(32) double rl[4], xl[4];
      _mm256_store_pd(rl, result);
      _mm256_store_pd(xl, v);
      for (int k = 0; k < 4; ++k)
        y[i + k] = ((fast_bits >> k) & 1)
                       ? rl[k]
                       : (kBase10 ? kmath::log10(xl[k]) : kmath::log(xl[k]));
    }
  }
  return i;
}

KMATH_WIDE_FUNCTION int exp_wide(const double *x, int n, double *y) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d v = _mm256_loadu_pd(x + i);
    // Narrower than the scalar limits on both sides. For lanes 0, 1, -1000 and NaN, fast_bits is
    // 3: the first two come from the vector step and the scalar exp supplies 0 and NaN for the
    // rest.
    const __m256d fast = _mm256_and_pd(
        _mm256_cmp_pd(v, broadcast(-707.0), _CMP_GE_OQ),
        _mm256_cmp_pd(v, broadcast(709.0), _CMP_LE_OQ));
    const int fast_bits = _mm256_movemask_pd(fast);
    // Out-of-range lanes are replaced before the vector step (no overflow
    // in the scale), then recomputed by the scalar form.
    const __m256d safe = _mm256_blendv_pd(_mm256_setzero_pd(), v, fast);
    const __m256d result = exp4(safe, _mm256_setzero_pd());
    if (fast_bits == 15) {
      _mm256_storeu_pd(y + i, result);
    } else {
      alignas(32) double rl[4], xl[4];
      _mm256_store_pd(rl, result);
      _mm256_store_pd(xl, v);
      for (int k = 0; k < 4; ++k)
        y[i + k] = ((fast_bits >> k) & 1) ? rl[k] : kmath::exp(xl[k]);
    }
  }
  return i;
}

// pow(x, y[i]) for one x > 0, x != 1, finite: the scalar pow's steps with
// log x taken once.
KMATH_WIDE_FUNCTION int pow_wide(double x, const double *y, int n,
                                 double *out) {
  double lh, ll;
  // The logarithm is the same for every exponent, so one scalar call serves the whole array. It is
  // kept as a pair for the reason given in pow.
  log_double_double(x, &lh, &ll);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d v = _mm256_loadu_pd(y + i);
    __m256d z, z_err, zh, zl;
    two_product4(v, broadcast(lh), &z, &z_err);
    fast_two_sum4(z, _mm256_add_pd(z_err, _mm256_mul_pd(v, broadcast(ll))), &zh, &zl);
    // y = 0 (exactly 1), NaN and far-out products go to the scalar form.
    const __m256d fast = _mm256_and_pd(
        _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_NEQ_OQ),
        _mm256_and_pd(_mm256_cmp_pd(zh, broadcast(-707.0), _CMP_GE_OQ),
                      _mm256_cmp_pd(zh, broadcast(709.0), _CMP_LE_OQ)));
    const int fast_bits = _mm256_movemask_pd(fast);
    // Both parts of a slow lane are set to 0 before exp4, so its integer conversion and scale stay
    // in range; the lane is then redone by pow.
    const __m256d result =
        exp4(_mm256_blendv_pd(_mm256_setzero_pd(), zh, fast),
             _mm256_blendv_pd(_mm256_setzero_pd(), zl, fast));
    if (fast_bits == 15) {
      _mm256_storeu_pd(out + i, result);
    } else {
      alignas(32) double rl[4], yl[4];
      _mm256_store_pd(rl, result);
      _mm256_store_pd(yl, v);
      for (int k = 0; k < 4; ++k)
        out[i + k] = ((fast_bits >> k) & 1) ? rl[k] : kmath::pow(x, yl[k]);
    }
  }
  return i;
}

bool has_wide_path() {
  // The function-local static asks the processor once; C++ makes that first initialization
  // thread-safe, and later calls just read the flag.
  static const bool wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return wide;
}
#endif  // KMATH_WIDE

}  // namespace

void cos_array(const double *x, int n, double *y) {
  int i = 0;
#if KMATH_WIDE
  // Passing null for the sine lets sincos_wide skip a kernel when a block's quadrants allow it.
  if (has_wide_path()) i = sincos_wide(x, n, nullptr, y);
#endif
  // Takes what the vector routine left, or the whole array without it: for n = 10 that is elements
  // 8 and 9. A zero or negative n does nothing.
  for (; i < n; ++i) y[i] = cos(x[i]);
}

void exp_array(const double *x, int n, double *y) {
  int i = 0;
#if KMATH_WIDE
  if (has_wide_path()) i = exp_wide(x, n, y);
#endif
  for (; i < n; ++i) y[i] = exp(x[i]);
}

void log_array(const double *x, int n, double *y) {
  int i = 0;
#if KMATH_WIDE
  if (has_wide_path()) i = log_wide<false>(x, n, y);
#endif
  for (; i < n; ++i) y[i] = log(x[i]);
}

void log10_array(const double *x, int n, double *y) {
  int i = 0;
#if KMATH_WIDE
  if (has_wide_path()) i = log_wide<true>(x, n, y);
#endif
  for (; i < n; ++i) y[i] = log10(x[i]);
}

void pow_array(double x, const double *y, int n, double *out) {
  int i = 0;
#if KMATH_WIDE
  // pow_wide takes the logarithm of x directly, so x must be positive and finite; NaN fails the
  // comparisons too. A negative x needs the sign and integer tests of pow, and x = 1 has its fixed
  // result there.
  if (has_wide_path() && x > 0.0 && x < kInfinity && x != 1.0)
    i = pow_wide(x, y, n, out);
#endif
  for (; i < n; ++i) out[i] = pow(x, y[i]);
}

void sin_array(const double *x, int n, double *y) {
  int i = 0;
#if KMATH_WIDE
  if (has_wide_path()) i = sincos_wide(x, n, y, nullptr);
#endif
  for (; i < n; ++i) y[i] = sin(x[i]);
}

void sincos_array(const double *x, int n, double *sine, double *cosine) {
  int i = 0;
#if KMATH_WIDE
  // Unlike sincos_wide, this function needs both output arrays, because the scalar tail writes
  // through both pointers.
  if (has_wide_path()) i = sincos_wide(x, n, sine, cosine);
#endif
  for (; i < n; ++i) sincos(x[i], &sine[i], &cosine[i]);
}

}  // namespace kmath
