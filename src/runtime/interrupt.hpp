// Cooperative interruption of long work.
//
// The core knows nothing of who may want it to stop: the caller hands it an
// Interrupt, a plain function with its context, and long loops poll it through
// an InterruptPoll, which reads the clock every few thousand steps and asks the
// function about every 100 ms. When the function says stop, the loop throws
// Interrupted; every container the work made is released by its owner on the
// way out, and nothing is returned.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>

namespace tarnwick {

struct Interrupt {
    // Returns true when the work should stop. Null: never asked.
    bool (*requested)(void* context) = nullptr;
    void* context = nullptr;
};

class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
};

class InterruptPoll {
public:
    explicit InterruptPoll(const Interrupt& interrupt) : interrupt_(interrupt) {}

    // One step of the work; cheap enough for inner loops.
    void tick() {
        if (interrupt_.requested == nullptr || (++steps_ & 4095u) != 0) return;
        check();
    }
    // Asks now if 100 ms have passed since the last question.
    void check() {
        if (interrupt_.requested == nullptr) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        if (interrupt_.requested(interrupt_.context)) throw Interrupted();
    }

private:
    Interrupt interrupt_;
    std::uint32_t steps_ = 0;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace tarnwick
