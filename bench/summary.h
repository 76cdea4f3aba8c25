// The figures of one bench run and the table they are printed as.
//
// A row holds its figures in the order they were taken: one per repetition
// for the per-buffer rows, one per call for the latency rows. The table
// shows each row's median, minimum and maximum (and the 99th percentile of
// the latency rows); a ratio divides two rows repetition by repetition, so
// that the figures it compares were taken side by side.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct Row {
  std::string Name;
  std::string Unit;
  std::vector<double> Values;
  bool Percentile = false;  // show the 99th percentile (the latency rows)
};

double Median(std::vector<double> values);
// The value below which `fraction` of the values lie (nearest rank).
double Quantile(std::vector<double> values, double fraction);

class Summary {
 public:
  // The row named `name`, added at the end of the table on first use.
  Row& At(const std::string& name, const std::string& unit, bool percentile = false);
  const Row* Find(const std::string& name) const;

  // Repetition by repetition; empty when either row is missing.
  std::vector<double> Ratios(const std::string& numerator, const std::string& denominator) const;

  void PrintTable(std::FILE* out) const;
  // "numerator / denominator: median [min, max] over N repetitions"; nothing
  // when either row is missing.
  void PrintRatio(std::FILE* out, const std::string& numerator, const std::string& denominator) const;

 private:
  std::vector<Row> Rows;
};
