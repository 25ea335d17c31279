/*
 * Tries to load each runtime library by name through the given loader, prints one line per result,
 * and names any exception's dynamic type in readable form.
 */
#include "probe/runtime_probe.h"

#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <exception>
#include <memory>
#include <typeinfo>

namespace scrivana {

namespace {

std::string ClassName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // __cxa_demangle allocates with malloc, so free releases it; when demangling fails, the mangled
  // name is printed.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? demangled.get() : mangled;
}

} // namespace

bool LoadAndRelease(const std::string& fileName) {
  void* library = ::dlopen(fileName.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    return false;
  }
  ::dlclose(library);
  return true;
}

int RunProbe(const TLibraryLoader& load, std::ostream& out) {
  int code = 0;
  try {
    // The first failure is shifted left below: only the first failing gives 2, only the second
    // gives 1, and both give 3.
    if (load("msvcr100.dll")) {
      out << "Found MSVCR100.DLL\r\n";
    } else {
      out << "Could not find MSVCR100.DLL\r\n";
      code = 1;
    }
    code <<= 1;
    if (load("msvcrt80.dll")) {
      out << "Found MSVCRT80.DLL\r\n";
    } else {
      out << "Could not find MSVCRT80.DLL\r\n";
      code |= 1;
    }
  } catch (const std::exception& error) {
    out << ClassName(error) << ": " << error.what() << "\r\n";
  }
  out.flush();
  return code;
}

} // namespace scrivana
