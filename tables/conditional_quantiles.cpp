#include "tables/conditional_quantiles.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace orvel {
namespace {

// Quantile of sorted values with linear interpolation between order statistics.
double sorted_quantile(const std::vector<double>& sorted, double level) {
  double position = level * static_cast<double>(sorted.size() - 1);
  auto below = static_cast<std::size_t>(std::floor(position));
  if (below + 1 >= sorted.size()) return sorted.back();
  double fraction = position - static_cast<double>(below);
  return sorted[below] + fraction * (sorted[below + 1] - sorted[below]);
}

double silverman_bandwidth(const std::vector<double>& sorted) {
  const auto n = static_cast<double>(sorted.size());
  if (sorted.size() < 2) return 0;
  double sum = 0;
  for (double v : sorted) sum += v;
  double mean = sum / n;
  double squares = 0;
  for (double v : sorted) squares += (v - mean) * (v - mean);
  double sd = std::sqrt(squares / (n - 1));
  double iqr = sorted_quantile(sorted, 0.75) - sorted_quantile(sorted, 0.25);
  // A sample whose middle half sits on one value still has a spread.
  double spread = iqr > 0 ? std::min(sd, iqr / 1.34) : sd;
  return 0.9 * spread * std::pow(n, -0.2);
}

}  // namespace

conditional_quantiles::conditional_quantiles(const std::vector<double>& predictor,
                                             const std::vector<double>& response) {
  if (predictor.empty() || predictor.size() != response.size()) {
    throw std::invalid_argument("conditional_quantiles needs one response per predictor value");
  }
  predictor_sorted_ = predictor;
  std::sort(predictor_sorted_.begin(), predictor_sorted_.end());

  std::vector<std::size_t> order(response.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return response[a] < response[b]; });
  response_sorted_.reserve(order.size());
  predictor_by_response_.reserve(order.size());
  for (std::size_t i : order) {
    response_sorted_.push_back(response[i]);
    predictor_by_response_.push_back(predictor[i]);
  }
  rule_of_thumb_ = silverman_bandwidth(predictor_sorted_);
}

double conditional_quantiles::estimation_point(double x) const {
  return std::clamp(x, predictor_sorted_.front(), predictor_sorted_.back());
}

double conditional_quantiles::bandwidth_at(double node) const {
  const std::vector<double>& p = predictor_sorted_;
  const double x = estimation_point(node);
  const std::size_t m = std::min(p.size(), static_cast<std::size_t>(sparse_neighbours));
  // Walk outwards from x, taking the nearer neighbour each time, to the m-th one.
  std::size_t right = static_cast<std::size_t>(std::lower_bound(p.begin(), p.end(), x) - p.begin());
  std::size_t left = right;  // members [left, right) are taken
  double distance = 0;
  for (std::size_t taken = 0; taken < m; ++taken) {
    bool take_left = right == p.size() || (left > 0 && x - p[left - 1] <= p[right] - x);
    if (take_left) {
      --left;
      distance = x - p[left];
    } else {
      distance = p[right] - x;
      ++right;
    }
  }
  return std::max(rule_of_thumb_, 0.5 * distance);
}

std::vector<double> conditional_quantiles::at(double node, std::span<const double> levels) const {
  const double x = estimation_point(node);
  const double h = bandwidth_at(x);
  const double reach = kernel_cutoff * h;
  const std::size_t n = response_sorted_.size();

  std::vector<double> weight(n, 0.0);
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double d = predictor_by_response_[i] - x;
    if (std::fabs(d) > reach) continue;
    // h is 0 only when every member sits at x itself.
    double w = h > 0 ? std::exp(-0.5 * (d / h) * (d / h)) : 1.0;
    weight[i] = w;
    total += w;
  }

  std::vector<double> quantile(levels.size());
  std::vector<std::size_t> chosen(levels.size());
  std::size_t j = 0;
  double cumulative = 0;
  for (std::size_t i = 0; i < n && j < levels.size(); ++i) {
    if (weight[i] == 0) continue;
    cumulative += weight[i];
    while (j < levels.size() && cumulative >= levels[j] * total) {
      quantile[j] = response_sorted_[i];
      chosen[j] = i;
      ++j;
    }
  }

  for (std::size_t level = 1; level < levels.size(); ++level) {
    if (quantile[level] > quantile[level - 1]) continue;
    std::size_t i = chosen[level - 1] + 1;
    while (i < n && (weight[i] == 0 || response_sorted_[i] <= quantile[level - 1])) ++i;
    if (i < n) {
      quantile[level] = response_sorted_[i];
      chosen[level] = i;
    } else {
      quantile[level] =
          std::nextafter(quantile[level - 1], std::numeric_limits<double>::infinity());
      chosen[level] = n - 1;
    }
  }
  return quantile;
}

}  // namespace orvel
