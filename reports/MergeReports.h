// `ztsuite merge`: JUnit reports joined into one.
#pragma once

#include <string>
#include <vector>

// Joins JUnit reports (of shards of one suite run on several machines) into one at out: the counts and
// times summed, every (classname, name) kept unique, and the init and exit entries, which every shard
// has, kept once per shard with the shard's label in their classname ("[shard 0]": a shard's index,
// another report's place among the inputs from 1). Refuses, before anything is written, what would count
// a test twice: out among the inputs, two reports of one run, one shard of a count twice, shards of
// different counts, a full run beside shards. Returns the warnings (a report without a run identity is
// merged without those checks). Throws std::runtime_error naming the files at fault when a report
// cannot be read, is not a JUnit report or is refused, and std::ios_base::failure when out cannot be
// written. A combined report of several units (CombineUnitReports) holds each unit's run: beside one of
// those units' own reports it is refused, since both hold that unit's tests.
// The inputs' measurements files (MeasurementsFileOf each) are joined too, their rows one after the
// other under one header, into MeasurementsFileOf(out), named in measurementsWritten; nothing is written
// when no input has one, and an input whose report lists measurements without the file is a warning.
std::vector<std::string> MergeJUnitReports(const std::string& out, const std::vector<std::string>& reports,
                                           std::string* measurementsWritten = nullptr);

// Where a report's measurements are: measurements.csv beside a run folder's report.xml, else the report's
// name with ".measurements.csv" for ".xml" (merged.xml: merged.measurements.csv).
std::string MeasurementsFileOf(const std::string& report);

// One unit of a station's run on several test sockets, as the combined report takes it.
struct CUnitReport {
    unsigned socket = 0;
    std::string serial;
    std::string report; // its report.xml
};

// Writes at out (and each of moreOut) the combined report of the units: a testsuite per unit, copied from
// its report.xml, named "socket N SERIAL: SUITE" and with a property "unitOf" ("N of COUNT"), under one
// testsuites element with the counts and times summed. A unit whose report cannot be read is named in
// the returned list and left out. Throws std::ios_base::failure when a file cannot be written.
std::vector<std::string> CombineUnitReports(const std::vector<CUnitReport>& units, const std::string& out,
                                            const std::vector<std::string>& moreOut = {});
