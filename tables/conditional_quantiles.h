// Conditional quantiles of a response given one predictor, estimated from a sample: the
// kernel-weighted empirical quantile (the local-constant estimator) with a Gaussian kernel.
//
// At a node x every sample member i gets the weight exp(-0.5 ((p_i - x) / h)^2), or 0 beyond
// 4 h. The quantile at level tau is the smallest response whose cumulative weight, responses
// taken in ascending order, reaches tau times the total weight; it is always a sampled response.
//
// Bandwidth: Silverman's rule of thumb over the whole sample, h0 = 0.9 min(sd, IQR / 1.34) n^-1/5.
// Where data are sparse the node widens it to half the distance to its m-th nearest predictor
// value (m = min(n, sparse_neighbours)), h = max(h0, d_m / 2), so every node rests on about m
// members at least.
//
// Beyond the data the curves level off: a node outside the range of the sampled predictor takes
// the quantiles at the nearest end of that range, the data saying nothing about what lies beyond.
#pragma once

#include <span>
#include <vector>

namespace orvel {

inline constexpr int sparse_neighbours = 400;
inline constexpr double kernel_cutoff = 4.0;  // in bandwidths

class conditional_quantiles {
 public:
  // Both vectors hold one value per sample member; the sample must not be empty.
  conditional_quantiles(const std::vector<double>& predictor, const std::vector<double>& response);

  double rule_of_thumb_bandwidth() const { return rule_of_thumb_; }
  // The node x moved into the range of the sampled predictor, where it is estimated.
  double estimation_point(double x) const;
  double bandwidth_at(double x) const;

  // The quantiles at x for `levels`, which must be strictly ascending within (0, 1). The result
  // is strictly ascending: where two levels land on the same response (a discrete sample), the
  // higher level takes the next larger response that carries weight at x, or, when there is
  // none, the next larger double.
  std::vector<double> at(double x, std::span<const double> levels) const;

 private:
  std::vector<double> predictor_sorted_;       // ascending
  std::vector<double> response_sorted_;        // ascending, ties in sample order
  std::vector<double> predictor_by_response_;  // predictor of each member in response order
  double rule_of_thumb_ = 0;
};

}  // namespace orvel
