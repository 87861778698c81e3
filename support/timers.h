#ifndef VARNEL_SUPPORT_TIMERS_H
#define VARNEL_SUPPORT_TIMERS_H

#include <cstdint>

// Ten global stopwatches on the wall clock (milliseconds since process start).
// Timer 1: engine run; 2, 3, 4: the application's solve steps; the rest are free.

struct Timer {
    int id = 0;
    int32_t startClock = 0; // ms since process start
    int32_t stopClock = 0;
    bool running = false;
    double elapsedSeconds = 0.0; // last start-to-stop span
    char name[80] = {};

    void start(const char* timerName);
    void stop();
    void report();
};

constexpr int TimerCount = 10;
extern Timer timers[TimerCount];

// Milliseconds of real time since the process started.
int32_t clockMilliseconds();

void startTimer(int i, const char* name);
void stopTimer(int i);
void reportTimer(int i);

#endif
