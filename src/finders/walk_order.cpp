#include "finders/walk_order.h"

namespace kb {

// Both positions are lifted to the segment they share: each stands there for
// the folder entry it lies in (or for itself).
bool comes_before(const WalkSegment* a, std::size_t i, const WalkSegment* b, std::size_t j) {
  bool a_inside = false, b_inside = false;
  while (a->level > b->level) {
    i = a->at;
    a = a->parent;
    a_inside = true;
  }
  while (b->level > a->level) {
    j = b->at;
    b = b->parent;
    b_inside = true;
  }
  while (a != b) {
    i = a->at;
    a = a->parent;
    j = b->at;
    b = b->parent;
  }
  if (i != j) return i < j;
  // One lies inside the other's folder, which comes first.
  return b_inside && !a_inside;
}

}  // namespace kb
