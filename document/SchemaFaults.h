// A suite document that is not valid against the schema, said in the words of the reference
// (docs/suite-format.md): the element as it names it, what may stand there instead, the nearest known
// name, and a namespace that is missing or wrong, with the one to use.
#pragma once

#include <string>

struct CDOMDocError;

// The message for one validity error of a suite document (the XML layer's own text when the error is
// of no kind this knows; the file and line stay with the error). suiteNamespace: the one suite elements
// are in.
std::wstring DescribeSchemaFault(const CDOMDocError& error, const std::wstring& suiteNamespace);
