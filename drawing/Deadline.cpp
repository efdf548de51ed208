/*
 * Ties a drawing's request to a steady-clock deadline and the caller's check, both asked through
 * one callback.
 */
#include "drawing/Deadline.h"

// A negative timeout also means no deadline.
DeadlineRequest::DeadlineRequest(std::chrono::milliseconds timeout, std::function<bool()> check)
    : deadline_(std::chrono::steady_clock::now() + timeout),
      limited_(timeout.count() > 0),
      check_(std::move(check)),
      request_(RequestCreateWithCheck(&DeadlineRequest::stops, this)) {}

bool DeadlineRequest::expired() const { return limited_ && std::chrono::steady_clock::now() >= deadline_; }

bool DeadlineRequest::stops(void *context) {
    const auto *self = static_cast<const DeadlineRequest *>(context);
    // Past the deadline, the caller's check is no longer called.
    return self->expired() || (self->check_ && self->check_());
}
