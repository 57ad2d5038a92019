/* The test library of the thermal-chamber example, written in C11: a simulated climate chamber whose
   temperature settles towards its set point. It shows every way a C test library meets the engine:
   by-value and by-reference parameters, variables read and written by name, log messages and pane
   text, and a result that passes with a warning. */
#include "ztsuite/ztsuite.h"

#include <stdio.h>

#define EXPORT __attribute__((visibility("default")))

/* Tenths of a degree Celsius. */
static int32_t g_temperature = 220;
static int32_t g_setpoint = 220;

/* Takes the chamber's set point from the suite's variable "target" (read by name). */
EXPORT TEST_STATUS ChamberSetTarget(void) {
    uint32_t target = 0;
    if (ZTGetLong("target", &target) != ZT_OK) {
        /* The engine ends this call as aborted with the store's message; the log says what we tried. */
        ZTLogMessage(TS_ABORTED, ZTGetLastError());
        return TS_ABORTED;
    }
    g_setpoint = (int32_t)target;
    char line[80];
    snprintf(line, sizeof line, "set point %d.%d C\n", (int)(g_setpoint / 10), (int)(g_setpoint % 10));
    ZTOutputText(line);
    return TS_PASSED;
}

/* One minute passes: the chamber closes half of the gap to its set point. */
EXPORT TEST_STATUS ChamberWait(uint64_t minutes) {
    for (uint64_t i = 0; i < minutes; ++i)
        g_temperature += (g_setpoint - g_temperature) / 2;
    return TS_PASSED;
}

/* Writes the temperature into the by-reference LONG and passes when it is within `tolerance` tenths
   of the set point; within twice that it passes with a warning. */
EXPORT TEST_STATUS ChamberMeasure(uint64_t measuredRef, uint64_t tolerance) {
    uint32_t* measured = (uint32_t*)(uintptr_t)measuredRef;
    *measured = (uint32_t)g_temperature;
    const int32_t off = g_temperature > g_setpoint ? g_temperature - g_setpoint : g_setpoint - g_temperature;
    char line[96];
    snprintf(line, sizeof line, "measured %d tenths, set point %d, off by %d", (int)g_temperature,
             (int)g_setpoint, (int)off);
    if (off <= (int32_t)tolerance) {
        ZTLogMessage(TS_PASSED, line);
        return TS_PASSED;
    }
    if (off <= 2 * (int32_t)tolerance) {
        ZTLogMessage(TS_WARNING, line);
        return TS_PASSED | TS_WARNING;
    }
    ZTLogMessage(TS_FAILED, line);
    return TS_FAILED;
}

/* Counts the measurements in the suite's variable "readings" (written by name). */
EXPORT TEST_STATUS ChamberCount(void) {
    uint32_t* readings = NULL;
    if (ZTGetLongRef("readings", &readings) != ZT_OK)
        return TS_ABORTED;
    ++*readings;
    return TS_PASSED;
}
