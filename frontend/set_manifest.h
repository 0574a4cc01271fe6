// SPDX-License-Identifier: BSD-3-Clause
// The record of a parameter set, PREFIX.json: the sizes and SHA-256
// digests of PREFIX.f0, PREFIX.sp and PREFIX.ap, with the input, the
// options and the library version that made them. It is written after the
// three files are in place, atomically, so a set interrupted between its
// renames keeps the old record and reads as mixed.
//
//   {"kalvo_parameter_set": 1, "version": "...", "input": "...",
//    "options": {"f0": "harvest", ...},
//    "files": {"f0": {"name": "x.f0", "bytes": 1234, "sha256": "..."}, ...}}
#ifndef KALVO_FRONTEND_SET_MANIFEST_H_
#define KALVO_FRONTEND_SET_MANIFEST_H_

#include <string>
#include <utility>
#include <vector>

namespace kalvo_frontend {

// Hex SHA-256 of a file's bytes and its size; false when it cannot be read.
bool DigestFile(const std::string &path, std::string *sha256, long long *bytes);

// Writes PREFIX.json for the three files now at PREFIX.{f0,sp,ap}.
// options: name/value pairs, values written as JSON strings. A non-empty
// strength (the voicing strength per frame, ParameterSet::strength) goes in
// as "voicing_strength", an array of numbers with 4 decimals.
bool WriteSetManifest(const std::string &prefix, const std::string &input,
                      const std::vector<std::pair<std::string, std::string>> &options,
                      std::string *error,
                      const std::vector<double> &strength = std::vector<double>());

// When PREFIX.json exists: "" if the three files match it, else a reason
// naming the file that does not ("PREFIX.sp: not the file recorded in
// PREFIX.json (size 1000, recorded 2000)"). "" when there is no record.
// With with_f0 false the F0 file is not compared: a contour edited as text,
// or given in its place, belongs to no record.
std::string CheckSetManifest(const std::string &prefix, bool with_f0 = true);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_SET_MANIFEST_H_
