// The standard corpora of the format benchmarks: the JSON texts in
// ../shared/corpora (QMX_CORPORA_DIR), read once per program and shared by
// its benchmarks. Each benchmark takes its corpus by index, 0 to 2, from
// Google Benchmark's range argument. Also the "min" statistic the
// benchmarks report beside mean and median when repeated.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace QmxBench {

constexpr int kCorpusCount = 3;
inline const char* const kCorpusNames[kCorpusCount] = {"canada.json", "citm_catalog.json", "twitter.json"};

// The JSON text of corpus index. A corpus that cannot be read ends the
// program: the figures would mean nothing without it.
inline const std::string& CorpusJson(int index) {
  static std::string texts[kCorpusCount];
  std::string& text = texts[index];
  if (text.empty()) {
    std::ifstream in(std::string(QMX_CORPORA_DIR) + "/" + kCorpusNames[index], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
    if (text.empty()) {
      std::fprintf(stderr, "formats_bench: cannot read %s/%s\n", QMX_CORPORA_DIR, kCorpusNames[index]);
      std::abort();
    }
  }
  return text;
}

// A statistic for repeated runs (--benchmark_repetitions=N): the fastest
// repetition, which on a shared machine is the one least disturbed.
inline double Fastest(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

}  // namespace QmxBench
