/*
 * Sorts copies of each row's figures to get its median, extremes and nearest-rank 99th percentile,
 * and prints them as a fixed-width table. Ratios pairs two rows value by value, and PrintRatio
 * prints the median and range of those pairs. Rows are looked up by a linear search on the name:
 * At finds or appends a row, while Find only finds one. Every printed figure goes through Figure.
 */
#include "bench/summary.h"

#include <algorithm>
#include <cmath>

// The vector is taken by value, so sorting never reorders the row itself. Example: {3, 1, 2, 4}
// sorts to 1 2 3 4 with middle 2; the count is even, so the result is (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) {
    return NAN;
  }
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Quantile(std::vector<double> values, double fraction) {
  if (values.empty()) {
    return NAN;
  }
  std::sort(values.begin(), values.end());
  // The nearest rank counts from one, and the clamp keeps a fraction of 0 or above 1 in range.
  // Example: 0.99 over 50 values gives ceil(49.5) = 50, which is the maximum; over 200 values it
  // gives 198, so values[197].
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

Row& Summary::At(const std::string& name, const std::string& unit, bool percentile) {
  for (Row& row : Rows) {
    if (row.Name == name) {
      return row;
    }
  }
  // push_back may reallocate Rows, which leaves references or pointers from earlier At or Find
  // calls dangling once a new row is added.
  Rows.push_back(Row{name, unit, {}, percentile});
  return Rows.back();
}

const Row* Summary::Find(const std::string& name) const {
  for (const Row& row : Rows) {
    if (row.Name == name) {
      return &row;
    }
  }
  return nullptr;
}

namespace {

// Figures of very different sizes in one column: keep about four digits.
std::string Figure(double value) {
  char text[32];
  if (std::isnan(value)) {
    return "-";
  }
  const double size = std::fabs(value);
  // The choice goes by magnitude, sign ignored: 12345.6 prints "12346", 42.37 prints "42.4", 0.5
  // prints "0.500" and 0.01234 prints "0.0123".
  const char* format = size >= 1000 ? "%.0f" : size >= 10 ? "%.1f" : size >= 0.1 ? "%.3f" : "%.4f";
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace

void Summary::PrintTable(std::FILE* out) const {
  std::fprintf(out, "| %-46s | %-14s | %10s | %10s | %10s | %10s | %7s |\n", "row", "unit", "median", "min", "max",
               "p99", "n");
  // Each dash run is its column's field width plus the two spaces around it: 46 + 2 = 48, 14 + 2 =
  // 16, 10 + 2 = 12 and 7 + 2 = 9.
  std::fprintf(out, "|%s|%s|%s|%s|%s|%s|%s|\n", std::string(48, '-').c_str(), std::string(16, '-').c_str(),
               std::string(12, '-').c_str(), std::string(12, '-').c_str(), std::string(12, '-').c_str(),
               std::string(12, '-').c_str(), std::string(9, '-').c_str());
  for (const Row& row : Rows) {
    // Rows that At created but nothing filled are left out, which also keeps minmax_element off an
    // empty range.
    if (row.Values.empty()) {
      continue;
    }
    const auto [low, high] = std::minmax_element(row.Values.begin(), row.Values.end());
    std::fprintf(out, "| %-46s | %-14s | %10s | %10s | %10s | %10s | %7zu |\n", row.Name.c_str(), row.Unit.c_str(),
                 Figure(Median(row.Values)).c_str(), Figure(*low).c_str(), Figure(*high).c_str(),
                 row.Percentile ? Figure(Quantile(row.Values, 0.99)).c_str() : "", row.Values.size());
  }
}

std::vector<double> Summary::Ratios(const std::string& numerator, const std::string& denominator) const {
  const Row* top = Find(numerator);
  const Row* bottom = Find(denominator);
  std::vector<double> ratios;
  if (top == nullptr || bottom == nullptr) {
    return ratios;
  }
  // Pairs stop at the shorter row, and the longer row's extra figures are dropped. A zero
  // denominator gives infinity, or NaN for 0 / 0.
  for (std::size_t at = 0; at < std::min(top->Values.size(), bottom->Values.size()); ++at) {
    ratios.push_back(top->Values[at] / bottom->Values[at]);
  }
  return ratios;
}

void Summary::PrintRatio(std::FILE* out, const std::string& numerator, const std::string& denominator) const {
  const std::vector<double> ratios = Ratios(numerator, denominator);
  // Prints nothing when either row is missing or there are no pairs.
  if (ratios.empty()) {
    return;
  }
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  std::fprintf(out, "- %s / %s: %sx (min %sx, max %sx, %zu repetitions)\n", numerator.c_str(), denominator.c_str(),
               Figure(Median(ratios)).c_str(), Figure(*low).c_str(), Figure(*high).c_str(), ratios.size());
}
