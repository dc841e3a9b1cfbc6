// Runs a cleanup when a scope ends, however it ends (a return, an error),
// unless dismissed first. The one scope guard of the program: every cleanup
// that is not a handle's (those have their owners in Handles.h) uses it.
#pragma once

#include <utility>

namespace sorvane {

template <typename Cleanup>
class ScopeExit {
public:
    explicit ScopeExit(Cleanup cleanup) : cleanup_(std::move(cleanup)) {}
    ~ScopeExit() {
        if (active_) cleanup_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

    void Dismiss() { active_ = false; }

private:
    Cleanup cleanup_;
    bool active_ = true;
};

}  // namespace sorvane
