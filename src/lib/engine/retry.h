#pragma once
// Retries with pauses, the way the system meets other programs that hold a file or a table for a
// moment: a fixed number of attempts, a fixed pause between them, taken through the session's
// pauser so that tests run the exact sequence without waiting.
#include <concepts>
#include <type_traits>

#include "lib/engine/session.h"
#include "platform/runtime/error.h"

namespace qrv {

struct Retry {
    int attempts = 1;
    int pause_hundredths = 0;
    // The routines differ on whether the last failed attempt is followed by a pause too.
    bool pause_after_last = true;
};

// Runs attempt (given the attempt number from 1, or nothing) until it gives true; the pause
// follows each attempt that fails. True when one attempt succeeded.
template <class F>
bool retry(Session& s, Retry r, F&& attempt) {
    for (int i = 1; i <= r.attempts; ++i) {
        bool done;
        if constexpr (std::is_invocable_v<F&, int>)
            done = attempt(i);
        else
            done = attempt();
        if (done) return true;
        if (r.pause_hundredths > 0 && (i < r.attempts || r.pause_after_last)) s.pauser->sleep_hundredths(r.pause_hundredths);
    }
    return false;
}

// The same under an error trap: an attempt that raises a run-time error has failed. An attempt
// that returns nothing succeeds unless it raises one.
template <class F>
bool retry_trapped(Session& s, Retry r, F&& attempt) {
    return retry(s, r, [&](int i) {
        try {
            if constexpr (std::is_invocable_v<F&, int>) {
                if constexpr (std::is_void_v<std::invoke_result_t<F&, int>>) {
                    attempt(i);
                    return true;
                } else {
                    return static_cast<bool>(attempt(i));
                }
            } else if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                attempt();
                return true;
            } else {
                return static_cast<bool>(attempt());
            }
        } catch (const rt::RuntimeError&) {
            return false;
        }
    });
}

}  // namespace qrv
