/*
 * Hands a call's answer to its delivery function at most once; a second answer or a dropped
 * responder aborts a debug build.
 */
#include "commands/call.h"

#include <cstdio>
#include <cstdlib>

namespace kb {

Responder& Responder::operator=(Responder&& o) noexcept {
  if (this != &o) {
    // Assigning over a pending responder therefore ends it just as destruction does.
    this->~Responder();
    new (this) Responder(std::move(o));
  }
  return *this;
}

Responder::~Responder() {
  if (!deliver_) return;
#ifndef NDEBUG
  std::fputs("keelbrix: a call's responder was destroyed without an answer\n", stderr);
  std::abort();
#else
  auto d = std::move(deliver_);
  deliver_ = nullptr;
  d(Answer::message("internal error: the call was dropped without an answer"));
#endif
}

void Responder::answer(Answer a) {
  if (!deliver_) {
#ifndef NDEBUG
    std::fputs("keelbrix: a call was answered twice\n", stderr);
    std::abort();
#else
    return;
#endif
  }
  auto d = std::move(deliver_);
  // Cleared before d runs, so code reached from the delivery already sees this responder as
  // answered.
  deliver_ = nullptr;
  d(std::move(a));
}

}  // namespace kb
