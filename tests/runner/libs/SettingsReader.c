/* A test library in C that reads the run's settings through the public reader alone, and records what
   it found, one line a setting, in the file ZT_RUNNER_RECORD names. */
#include "ztsuite/Settings.h"
#include "ztsuite/ztsuite.h"

#include <stdio.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

static void Record(FILE* f, const char* section, const char* key) {
    const char* value = ZTGetSetting(section, key);
    fprintf(f, "C [%s].[%s] %s%s\n", section, key, value ? "=" : "absent", value ? value : "");
}

EXPORT TEST_STATUS ReadSettingsC(void) {
    const char* path = getenv("ZT_RUNNER_RECORD");
    FILE* f = path ? fopen(path, "a") : NULL;
    if (!f)
        return TS_ABORTED;
    Record(f, "Station", "Serial");
    Record(f, " station ", "\tNAME ");
    Record(f, "STATION", "operator");
    Record(f, "bench", "probe");
    Record(f, "Bench", "Missing");
    Record(f, "Nowhere", "Serial");
    fprintf(f, "C null %s\n", ZTGetSetting(NULL, "Serial") == NULL && ZTGetSetting("Station", NULL) == NULL
                                  ? "absent"
                                  : "found");
    fclose(f);
    return TS_PASSED;
}
