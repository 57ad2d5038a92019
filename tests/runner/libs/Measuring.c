/* A test library that records the measurements a file describes, one call per line, and writes what
   each call returned to another file: the same source compiled as C (the C interface) and, through
   MeasuringCpp.cpp, as C++ (the C++ forms). ZT_MEASURE_CALLS names the file of calls, ZT_MEASURE_RESULTS
   the file of results ("ret=1 err=" per call, "load ret=0 err=..." for the call made as it loads).

   A line of calls: "N NAME VALUE UNIT CMP LOW HIGH" (a number; UNIT "-" for none), "B NAME 0|1 EXPECTED"
   (EXPECTED 1, 0 or -1), "T NAME VALUE EXPECTED MATCH" (EXPECTED "-" for none), "MANY COUNT" (COUNT
   numbers m0.. within their limits), "CRASH". */
#ifdef __cplusplus
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#else
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#endif

#include "ztsuite/ztsuite.h"

#ifdef __cplusplus
#define EXPORT extern "C" __attribute__((visibility("default")))
#else
#define EXPORT __attribute__((visibility("default")))
#endif

static void Result(const char* prefix, int ret) {
    const char* path = getenv("ZT_MEASURE_RESULTS");
    FILE* out = path ? fopen(path, "a") : NULL;
    if (!out)
        return;
    fprintf(out, "%sret=%d err=%s\n", prefix, ret, ZTGetLastError());
    fclose(out);
}

static const char* Or(const char* text, const char* none) { return strcmp(text, "-") == 0 ? none : text; }

#ifdef __cplusplus
static int Number(const char* name, double value, const char* unit, int cmp, double low, double high) {
    switch (cmp) {
    case ZT_CMP_BETWEEN:
        return ztsuite::Measure(name, value, unit, ztsuite::Limits::Between(low, high));
    case ZT_CMP_BETWEEN_EXCLUSIVE:
        return ztsuite::Measure(name, value, unit, ztsuite::Limits::BetweenExclusive(low, high));
    case ZT_CMP_AT_LEAST:
        return ztsuite::Measure(name, value, unit, ztsuite::Limits::AtLeast(low));
    case ZT_CMP_AT_MOST:
        return ztsuite::Measure(name, value, unit, ztsuite::Limits::AtMost(high));
    case ZT_CMP_NEAR:
        return ztsuite::Measure(name, value, unit, ztsuite::Limits::Near(low, high));
    case ZT_CMP_NONE:
        return ztsuite::Measure(name, value, unit);
    default:
        return ZTMeasureNumber(name, value, unit, cmp, low, high);
    }
}
static int Bool(const char* name, int value, int expected) {
    return expected < 0 ? ztsuite::MeasureBool(name, value != 0) : ztsuite::MeasureBool(name, value != 0, expected != 0);
}
static int Text(const char* name, const char* value, const char* expected, int match) {
    if (!expected)
        return ztsuite::MeasureText(name, value);
    return match ? ztsuite::MeasureTextLike(name, value, expected) : ztsuite::MeasureText(name, value, expected);
}
#else
static int Number(const char* name, double value, const char* unit, int cmp, double low, double high) {
    return ZTMeasureNumber(name, value, unit, cmp, low, high);
}
static int Bool(const char* name, int value, int expected) { return ZTMeasureBool(name, value != 0, expected); }
static int Text(const char* name, const char* value, const char* expected, int match) {
    return ZTMeasureText(name, value, expected, match);
}
#endif

static void Call(char* line) {
    char name[256], unit[64], value[256], expected[256];
    double v = 0, low = 0, high = 0;
    int cmp = 0, b = 0, e = 0, count = 0;
    if (sscanf(line, "N %255s %255s %63s %d %lf %lf", name, value, unit, &cmp, &low, &high) == 6) {
        v = strtod(value, NULL); /* "nan", "inf", "-inf" too */
        Result("", Number(name, v, Or(unit, ""), cmp, low, high));
    } else if (sscanf(line, "B %255s %d %d", name, &b, &e) == 3) {
        Result("", Bool(name, b, e));
    } else if (sscanf(line, "T %255s %255s %255s %d", name, value, expected, &e) == 4) {
        Result("", Text(name, value, Or(expected, NULL), e));
    } else if (sscanf(line, "MANY %d", &count) == 1) {
        int all = 1;
        double top = count;
        for (int i = 0; i < count; ++i) {
            char n[32];
            double at = i;
            snprintf(n, sizeof n, "m%d", i);
            all &= Number(n, at, "V", ZT_CMP_BETWEEN, 0, top);
        }
        Result("", all);
    } else if (strncmp(line, "CRASH", 5) == 0) {
        raise(SIGSEGV);
    }
}

/* Makes the calls of lines first .. first + count - 1 of the file of calls. */
EXPORT TEST_STATUS MeasureLines(uint32_t first, uint32_t count) {
    const char* path = getenv("ZT_MEASURE_CALLS");
    FILE* in = path ? fopen(path, "r") : NULL;
    char line[1024];
    uint32_t at = 0;
    if (!in)
        return TS_ABORTED;
    while (fgets(line, sizeof line, in)) {
        if (at >= first && at < first + count)
            Call(line);
        ++at;
    }
    fclose(in);
    return TS_PASSED;
}

/* Makes the call of line *next and moves on to the next line: each attempt of a step tried again
   measures the next line. */
EXPORT TEST_STATUS MeasureNextLine(uint32_t* next) {
    const TEST_STATUS status = MeasureLines(*next, 1);
    *next += 1;
    return status;
}

/* A measurement made while the library loads, outside any step. */
__attribute__((constructor)) static void MeasureAsItLoads(void) {
    if (getenv("ZT_MEASURE_RESULTS"))
        Result("load ", ZTMeasureNumber("early", 1.0, "V", ZT_CMP_BETWEEN, 0, 2));
}
