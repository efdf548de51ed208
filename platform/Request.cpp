#include "platform/Request.h"

#include <atomic>
#include <new>

struct Request {
    std::atomic<bool> cancelled{false};
};

RequestRef RequestCreate(void) { return new (std::nothrow) Request; }

void RequestCancel(RequestRef request) { request->cancelled.store(true, std::memory_order_relaxed); }

bool RequestIsCancelled(RequestRef request) { return request->cancelled.load(std::memory_order_relaxed); }

void RequestRelease(RequestRef request) { delete request; }
