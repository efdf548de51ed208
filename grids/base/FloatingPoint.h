// The floating-point environment a decode computes in.
#pragma once

#include <cfenv>

// The C library's default floating-point environment (rounding to nearest, tiny values kept,
// not flushed to zero) on this thread for the object's life, and the caller's put back after:
// a host may have set its own (a numerical library in an indexer's process), and a grid must
// draw and size alike in every host, as it reads its numbers alike in every locale.
class DefaultFloatingPoint {
public:
    DefaultFloatingPoint() {
        std::fegetenv(&saved_);
        std::fesetenv(FE_DFL_ENV);
    }
    ~DefaultFloatingPoint() { std::fesetenv(&saved_); }
    DefaultFloatingPoint(const DefaultFloatingPoint &) = delete;
    DefaultFloatingPoint &operator=(const DefaultFloatingPoint &) = delete;

private:
    std::fenv_t saved_;
};
