#pragma once
// A window-system queue for tests: hands out the queued events in order, then "none", and records
// every fetch's time-out and every event dispatched.
#include <deque>
#include <vector>

#include "platform/runtime/event_pump.h"

namespace qrv::testing_support {

class FakePump : public rt::EventPump {
public:
    std::deque<rt::Event> queue;
    std::vector<int> timeouts;
    std::vector<rt::Event> dispatched;

    rt::Event next(int timeout_hundredths) override {
        timeouts.push_back(timeout_hundredths);
        if (queue.empty()) return {};
        rt::Event e = queue.front();
        queue.pop_front();
        return e;
    }
    void dispatch(const rt::Event& e) override { dispatched.push_back(e); }
};

inline rt::Event esc_key(void* target = nullptr) { return {rt::kEventKeyboard, rt::kKeyEsc, 0, target}; }

}  // namespace qrv::testing_support
