// Positions in the order of a walk that several threads share.
//
// A walk that hands folders to other threads falls into segments: one per
// walking job, its entries numbered in the job's own walk order, the
// contents of a handed-off folder being a segment of their own hung below
// the number of that folder's entry. A position is (segment, number);
// comes_before tells which of two positions the one-thread walk meets first.
//
//   WalkSegment top;                  // the job of the starting path
//   WalkSegment sub{&top, 7, 1};      // the folder numbered 7 there, handed off
//   comes_before(&sub, 3, &top, 8);   // true: inside folder 7, before entry 8
#pragma once

#include <cstddef>

namespace kb {

struct WalkSegment {
  const WalkSegment* parent = nullptr;
  std::size_t at = 0;     // the number in parent of the folder whose contents this is
  std::size_t level = 0;  // how many parents lie above it
};

// Whether position (a, i) comes before (b, j) in walk order; a folder comes
// before everything inside it.
bool comes_before(const WalkSegment* a, std::size_t i, const WalkSegment* b, std::size_t j);

}  // namespace kb
