/*
 * Carries a cancel signal from one thread to another that polls it, with an optional callback as a
 * second source; the callback and context are set before the creator returns the request, so only
 * the flag is atomic.
 */
#include "platform/Request.h"

#include <atomic>
#include <new>

struct Request {
    std::atomic<bool> cancelled{false};
    bool (*check)(void *) = nullptr;
    void *context = nullptr;
};

RequestRef RequestCreate(void) { return new (std::nothrow) Request; }

RequestRef RequestCreateWithCheck(bool (*isCancelled)(void *context), void *context) {
    RequestRef request = RequestCreate();
    if (request != nullptr) {
        request->check = isCancelled;
        request->context = context;
    }
    return request;
}

// Relaxed order is enough because the flag publishes no other data.
void RequestCancel(RequestRef request) { request->cancelled.store(true, std::memory_order_relaxed); }

bool RequestIsCancelled(RequestRef request) {
    if (request->cancelled.load(std::memory_order_relaxed)) return true;
    // Once cancelled, always cancelled: the check is not asked again.
    if (request->check != nullptr && request->check(request->context)) {
        RequestCancel(request);
        return true;
    }
    return false;
}

void RequestRelease(RequestRef request) { delete request; }
