/*
 * Scripted key presses become events: key_at_fetch and key_when queue a press with its condition,
 * and next counts each fetch, records its timeout and hands out the first queued press whose
 * condition holds, or an empty event.
 */
#include "testkit/screen/scripted_pump.h"

#include <stdexcept>

namespace qrv::testkit::screen {

ScriptedPump& ScriptedPump::key_at_fetch(int n, int key) {
    if (n < 1) throw std::invalid_argument("fetches count from 1");
    // next increments fetches before testing conditions, so n = 1 fires on the first call.
    return key_when([this, n] { return fetches == n; }, key);
}

ScriptedPump& ScriptedPump::key_when(std::function<bool()> when, int key) {
    presses_.push_back({std::move(when), key});
    return *this;
}

rt::Event ScriptedPump::next(int timeout_hundredths) {
    ++fetches;
    timeouts.push_back(timeout_hundredths);
    for (auto it = presses_.begin(); it != presses_.end(); ++it) {
        if (!it->when()) continue;
        const rt::Event e{rt::kEventKeyboard, it->key, 0, nullptr};
        // Erasing makes each press fire once; the iterator is not used afterwards.
        presses_.erase(it);
        handed_out.push_back(e);
        return e;
    }
    return {};
}

}  // namespace qrv::testkit::screen
