#pragma once
// Splits rows of a pixel operation over the machine's cores and returns when all
// rows are done.

#include <functional>

namespace marrowfen::converter {

// Calls fn(begin, end) on disjoint row ranges covering [0, rows). Small jobs run on
// the calling thread.
void parallelRows(int rows, const std::function<void(int begin, int end)>& fn,
                  long long workPerRow = 1 << 16);

}  // namespace marrowfen::converter
