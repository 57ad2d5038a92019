// `ztsuite merge`: JUnit reports joined into one.
#pragma once

#include <string>
#include <vector>

// Joins JUnit reports (of shards of one suite run on several machines) into one at out: the counts and
// times summed, every (classname, name) kept unique, and the init and exit entries, which every shard
// has, kept once per shard with the shard's number in their classname. Throws std::runtime_error
// naming the file at fault when a report cannot be read or is not a JUnit report, and
// std::ios_base::failure when out cannot be written.
void MergeJUnitReports(const std::string& out, const std::vector<std::string>& reports);
