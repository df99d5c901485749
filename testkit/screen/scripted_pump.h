#pragma once
// An event queue for flow tests that presses keys at chosen moments of a flow: on the n-th fetch,
// or on the first fetch at which a condition on what the flow has shown holds (with a ScriptedUi:
// "while the second company is written to the progress window"). Every fetch's time-out, every
// event handed out and every event dispatched is recorded.
#include <functional>
#include <vector>

#include "platform/runtime/event_pump.h"

namespace qrv::testkit::screen {

class ScriptedPump : public rt::EventPump {
public:
    // A key (Esc when none is named) on the n-th fetch, counting from 1.
    ScriptedPump& key_at_fetch(int n, int key = rt::kKeyEsc);
    // A key on the first fetch at which `when` holds; each press is handed out once.
    ScriptedPump& key_when(std::function<bool()> when, int key = rt::kKeyEsc);

    rt::Event next(int timeout_hundredths) override;
    void dispatch(const rt::Event& e) override { dispatched.push_back(e); }

    bool all_keys_pressed() const { return presses_.empty(); }

    int fetches = 0;
    std::vector<int> timeouts;
    std::vector<rt::Event> handed_out;
    std::vector<rt::Event> dispatched;

private:
    struct Press {
        std::function<bool()> when;
        int key;
    };
    std::vector<Press> presses_;
};

}  // namespace qrv::testkit::screen
