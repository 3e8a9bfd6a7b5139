// OpenSSL in a library of its own, loaded when the first TLS connection
// begins.
//
// A position-independent program has every pointer in its data adjusted by
// the loader at each start, and OpenSSL's tables of function pointers are
// most of them in this program: some 18,000 of 21,000, 370 kB of pages
// copied before main whatever the command. So with the bundled libcurl,
// libssl and libcrypto are linked into lintrace-tls.so
// (cmake/tls-library.cmake), and the program calls them through entries made
// by scripts/tls-entries.sh, one for each OpenSSL function libcurl calls.
// The first call of any of them lands in lintrace_tls_load, which opens the
// library and points every entry at its function; over plain http none is
// called, and the library is never opened.
//
// The library is looked for beside the program (the build folder, or both
// files copied together), then in ../lib/lintrace (an installed tree): both
// relative to where the program's file is, never through the loader's search
// path, so that no other library of that name can take its place.
//
// Where it cannot be loaded, every entry returns 0 (a failure, for OpenSSL's
// functions: libcurl's first call, RAND_status, then fails the connection)
// and TlsLibraryError gives the reason, which the transport reports.
#include "http/tls_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
// scripts/tls-entries.sh's table, its names in slot order (each ended by a
// NUL, the list by an empty name), and the entry of a library that is absent.
extern void* lintrace_tls_slots[];
extern const char lintrace_tls_names[];
void lintrace_tls_absent();
void lintrace_tls_load();
}

namespace lintrace::http {
namespace {

constexpr const char* kLibrary = "lintrace-tls.so";

std::string load_error;

// The folder of the program's file, with its final slash.
std::string ProgramFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return {};  // none, or cut short
  std::string_view p(path, static_cast<std::size_t>(n));
  std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(p.substr(0, slash + 1));
}

void* Open(std::string& error) {
  std::string folder = ProgramFolder();
  if (folder.empty()) {
    error = std::string("cannot find ") + kLibrary + ": the program's own path is unknown";
    return nullptr;
  }
  for (const std::string& path : {folder + kLibrary, folder + "../lib/lintrace/" + kLibrary}) {
    if (void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
    // A library that is there but does not load says why; otherwise the
    // reason names where it was looked for.
    if (access(path.c_str(), F_OK) == 0) {
      const char* why = dlerror();
      error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
      return nullptr;
    }
  }
  error = std::string("cannot find ") + kLibrary + " in " + folder + " or " + folder +
          "../lib/lintrace";
  return nullptr;
}

void Load() {
  std::string error;
  std::vector<void*> found;
  if (void* library = Open(error)) {
    for (const char* name = lintrace_tls_names; *name != '\0'; name += std::strlen(name) + 1) {
      void* function = dlsym(library, name);
      if (function == nullptr) {
        error = std::string("the TLS library ") + kLibrary + " has no " + name;
        found.clear();
        break;
      }
      found.push_back(function);
    }
  }
  std::size_t i = 0;
  for (const char* name = lintrace_tls_names; *name != '\0'; name += std::strlen(name) + 1, ++i) {
    lintrace_tls_slots[i] =
        found.empty() ? reinterpret_cast<void*>(&lintrace_tls_absent) : found[i];
  }
  load_error = std::move(error);
}

std::once_flag loaded;

}  // namespace

std::string_view TlsLibraryError() { return load_error; }

}  // namespace lintrace::http

void lintrace_tls_load() { std::call_once(lintrace::http::loaded, lintrace::http::Load); }
