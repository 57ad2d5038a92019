// What sets one test socket of a station apart from the others: its INI section of settings, "[Socket2]"
// with lines "Fixture.Port = 5002", so that a fixture's port or an instrument's channel differs per unit.
#pragma once

#include <cstdint>

class CIniArgs;

// Applies each line "Section.Key = Value" of the section "SocketN" (letter case ignored) as that
// setting, blanks around key and value ignored, keeping the file and line it came from; other sockets'
// sections are left as they are. Throws std::invalid_argument, naming the file and line, for a key that
// is no Section.Key. Socket 0 (none) applies nothing.
void ApplySocketSection(CIniArgs& settings, std::uint32_t socket);
