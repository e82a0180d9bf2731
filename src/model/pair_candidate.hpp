#pragma once

#include "model/feature_info.hpp"

// A pair of logical features a node may route on with a pair router.
struct PairCandidate {
  unsigned long long first = 0;
  unsigned long long second = 0;
  FeatureInfo firstInfo;
  FeatureInfo secondInfo;
};
