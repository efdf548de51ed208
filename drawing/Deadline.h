// A drawing given up once its time is over: the readers ask their request at every few
// rows, strips or tiles, and a request made here answers that it is cancelled once the
// deadline has passed, or once the caller's own check says so.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/Request.h"

class DeadlineRequest {
public:
    // Null `check`: the deadline alone. A zero timeout: no deadline.
    explicit DeadlineRequest(std::chrono::milliseconds timeout, std::function<bool()> check = {});
    DeadlineRequest(const DeadlineRequest &) = delete;
    DeadlineRequest &operator=(const DeadlineRequest &) = delete;

    // The request to hand the readers; null when memory runs out.
    RequestRef get() const { return request_.get(); }
    // Whether the deadline has passed.
    bool expired() const;

private:
    static bool stops(void *context);

    struct Releaser {
        void operator()(Request *request) const { RequestRelease(request); }
    };
    std::chrono::steady_clock::time_point deadline_;
    bool limited_;
    std::function<bool()> check_;
    std::unique_ptr<Request, Releaser> request_;
};
