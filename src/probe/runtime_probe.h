#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace scrivana {

// Loads a library by file name and releases it at once; true when it could be loaded. May throw.
using TLibraryLoader = std::function<bool(const std::string& fileName)>;

// The loader the program uses: dlopen with the system's search order, then dlclose.
bool LoadAndRelease(const std::string& fileName);

// Reports on out, one line each ended with CR LF, whether the two C runtime libraries load, and
// returns the exit code: bit 1 set when "msvcr100.dll" does not load, bit 0 when "msvcrt80.dll"
// does not. An error raised by the loader ends the probe with one line "<error class>: <message>"
// and the code reached so far.
int RunProbe(const TLibraryLoader& load, std::ostream& out);

} // namespace scrivana
