/*
 * Ten global stopwatches that count milliseconds on the steady clock from a point fixed during
 * static initialisation. start, stop and report log through logDebug under each timer's id.
 * timerNumbering is defined after the array in this file, so it numbers the timers 0 to 9 once the
 * array is initialised.
 */
#include "support/timers.h"

#include <chrono>
#include <cstring>

#include "support/log.h"

namespace {

const std::chrono::steady_clock::time_point processStart = std::chrono::steady_clock::now();

// Numbers the timers 0 to 9 in array order before main runs.
struct TimerNumbering {
    TimerNumbering() {
        int counter = 0;
        for (Timer& t : timers) t.id = counter++;
    }
};

} // namespace

Timer timers[TimerCount];
static TimerNumbering timerNumbering;

int32_t clockMilliseconds() {
    auto elapsed = std::chrono::steady_clock::now() - processStart;
    return static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void Timer::start(const char* timerName) {
    elapsedSeconds = 0.0;
    running = true;
    std::strncpy(name, timerName ? timerName : "", sizeof(name) - 1);
    name[sizeof(name) - 1] = '\0';
    logDebug("TIMER %d: %s ...", id, name);
    // The clock is read after the log call, so the time spent logging is not counted in the span.
    startClock = clockMilliseconds();
}

void Timer::stop() {
    // A stop without a start, or a second stop, leaves the recorded span as it was.
    if (!running) return;
    int32_t now = clockMilliseconds();
    running = false;
    stopClock = now;
    elapsedSeconds += (now - startClock) / 1000.0;
}

void Timer::report() {
    // Stopping first lets a running timer report the span up to now; a stopped one reports its
    // last span.
    stop();
    logDebug("TIMER %d: %s = %f seconds", id, name, elapsedSeconds);
}

void startTimer(int i, const char* name) { timers[i].start(name); }
void stopTimer(int i) { timers[i].stop(); }
void reportTimer(int i) { timers[i].report(); }
