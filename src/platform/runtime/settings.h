#pragma once
// Run-time settings of one run, and the seams through which time, pauses and tones pass so that
// tests can run every retry and time-out sequence without waiting.
#include <map>
#include <vector>

#include "platform/runtime/date.h"
#include "platform/runtime/value.h"

namespace qrv::rt {

// The numbered settings that carry meaning here, and the rest recorded as set.
struct Settings {
    bool exact = false;       // 1: "=" between texts is exact
    int decimals = 2;         // 3
    bool deleted = false;     // 11: records marked deleted are hidden
    bool softseek = false;    // 9
    bool exclusive = true;    // 8
    bool century = false;     // 40
    int typeahead = 50;       // 14
    bool scoreboard = true;   // 32
    bool printer = false;     // 23
    bool cancel = true;       // the user's break key
    DateFormat date_format;   // 4
    std::map<int, Value> other;  // numbered settings without meaning here

    // SET(n, value): sets a numbered setting and gives its previous value.
    Value set(int number, const Value& value);
    Value get(int number) const;
};

enum SetNumber : int {
    kSetExact = 1,
    kSetDecimals = 3,
    kSetDateFormat = 4,
    kSetExclusive = 8,
    kSetSoftseek = 9,
    kSetDeleted = 11,
    kSetTypeahead = 14,
    kSetPrinter = 23,
    kSetScoreboard = 32,
    kSetCentury = 40,
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual Date today() = 0;
    // Seconds since midnight, with fractions.
    virtual double seconds() = 0;
};

class Pauser {
public:
    virtual ~Pauser() = default;
    // A pause in hundredths of a second.
    virtual void sleep_hundredths(int n) = 0;
};

class ToneSink {
public:
    virtual ~ToneSink() = default;
    // Frequency in Hz, duration in eighteenths of a second.
    virtual void tone(double frequency, double duration) = 0;
};

// The real clock, pause and (silent) tone of a run.
Clock& system_clock();
Pauser& system_pauser();
ToneSink& system_tone();

// Test doubles: a clock that only moves when told (and with every pause), a pause that records and
// advances that clock, a tone that records.
class ManualClock : public Clock {
public:
    Date date = Date::from_ymd(2026, 1, 2);
    double secs = 12 * 3600.0;
    Date today() override { return date; }
    double seconds() override { return secs; }
    // Moves time on, across midnight when it must.
    void advance(double s);
};

class RecordingPauser : public Pauser {
public:
    explicit RecordingPauser(ManualClock* clock = nullptr) : clock_(clock) {}
    std::vector<int> pauses;
    void sleep_hundredths(int n) override;

private:
    ManualClock* clock_;
};

class RecordingTone : public ToneSink {
public:
    struct Call {
        double frequency, duration;
    };
    std::vector<Call> calls;
    void tone(double f, double d) override { calls.push_back({f, d}); }
};

}  // namespace qrv::rt
