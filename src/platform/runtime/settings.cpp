#include "platform/runtime/settings.h"

#include <chrono>
#include <ctime>
#include <thread>
#include <cctype>

#include "platform/runtime/error.h"

namespace qrv::rt {

namespace {
bool on_off(const Value& v, bool current) {
    if (v.is_logical()) return v.logical();
    if (v.is_char()) {
        std::string s = v.str();
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (s == "ON") return true;
        if (s == "OFF") return false;
    }
    if (v.is_nil()) return current;
    throw RuntimeError("Argument error: ON or OFF expected", kGenArgument, {}, "SET");
}
Value on_off_value(bool b) { return Value(b ? "ON" : "OFF"); }
}  // namespace

Value Settings::get(int number) const {
    switch (number) {
        case kSetExact: return on_off_value(exact);
        case kSetDecimals: return Value(decimals);
        case kSetDateFormat: return Value(date_format.pattern);
        case kSetExclusive: return on_off_value(exclusive);
        case kSetSoftseek: return on_off_value(softseek);
        case kSetDeleted: return on_off_value(deleted);
        case kSetTypeahead: return Value(typeahead);
        case kSetPrinter: return on_off_value(printer);
        case kSetScoreboard: return on_off_value(scoreboard);
        case kSetCentury: return on_off_value(century);
        default: {
            auto it = other.find(number);
            return it == other.end() ? Value() : it->second;
        }
    }
}

Value Settings::set(int number, const Value& v) {
    Value old = get(number);
    if (v.is_nil()) return old;
    switch (number) {
        case kSetExact: exact = on_off(v, exact); break;
        case kSetDecimals: decimals = static_cast<int>(v.num()); break;
        case kSetDateFormat: date_format.pattern = v.str(); break;
        case kSetExclusive: exclusive = on_off(v, exclusive); break;
        case kSetSoftseek: softseek = on_off(v, softseek); break;
        case kSetDeleted: deleted = on_off(v, deleted); break;
        case kSetTypeahead: typeahead = static_cast<int>(v.num()); break;
        case kSetPrinter: printer = on_off(v, printer); break;
        case kSetScoreboard: scoreboard = on_off(v, scoreboard); break;
        case kSetCentury: century = on_off(v, century); break;
        default: other[number] = v; break;
    }
    return old;
}

namespace {
class SystemClock : public Clock {
public:
    Date today() override {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        return Date::from_ymd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    }
    double seconds() override {
        auto now = std::chrono::system_clock::now();
        std::time_t t = std::chrono::system_clock::to_time_t(now);
        std::tm tm{};
        localtime_r(&t, &tm);
        auto frac = std::chrono::duration<double>(now.time_since_epoch()).count();
        frac -= static_cast<double>(static_cast<long long>(frac));
        return tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + frac;
    }
};
class SystemPauser : public Pauser {
public:
    void sleep_hundredths(int n) override {
        if (n > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10L * n));
    }
};
class SilentTone : public ToneSink {
public:
    void tone(double, double) override {}
};
}  // namespace

Clock& system_clock() {
    static SystemClock c;
    return c;
}
Pauser& system_pauser() {
    static SystemPauser p;
    return p;
}
ToneSink& system_tone() {
    static SilentTone t;
    return t;
}

void ManualClock::advance(double s) {
    secs += s;
    while (secs >= 86400.0) {
        secs -= 86400.0;
        date = date + 1;
    }
}

void RecordingPauser::sleep_hundredths(int n) {
    pauses.push_back(n);
    if (clock_) clock_->advance(n / 100.0);
}

}  // namespace qrv::rt
