// SPDX-License-Identifier: BSD-3-Clause
// Bit-for-bit comparison of output arrays and row pointers over a matrix,
// for the tests that check one path against another.
#ifndef KALVO_TESTS_SUPPORT_BITS_H_
#define KALVO_TESTS_SUPPORT_BITS_H_

#include <cstddef>
#include <cstring>
#include <vector>

namespace kalvo_test {

inline bool SameBits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

inline bool SameBits(const std::vector<std::vector<double>> &a,
                     const std::vector<std::vector<double>> &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!SameBits(a[i], b[i])) return false;
  return true;
}

inline std::vector<double *> Rows(std::vector<std::vector<double>> *matrix) {
  std::vector<double *> rows;
  for (std::vector<double> &row : *matrix) rows.push_back(row.data());
  return rows;
}

}  // namespace kalvo_test

#endif  // KALVO_TESTS_SUPPORT_BITS_H_
