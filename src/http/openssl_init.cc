// OpenSSL's set-up, put off until a TLS connection begins.
//
// Linked only with the bundled static libcurl, whose link line redirects these
// OpenSSL entry points here (--wrap, in src/http/CMakeLists.txt). Every request
// makes libcurl initialise itself, and that initialises OpenSSL in full: it
// reads and applies the system's OpenSSL configuration, loads every error text
// and registers every cipher and digest. That costs more than the rest of a
// plain http request together, and a request over http never uses any of it. So
// the libcurl call only records the options it asks for, and the set-up runs,
// with those same options, where libcurl begins a TLS connection (to a server
// or to an https proxy): at its first look at the random generator
// (RAND_status) or its first TLS context (SSL_CTX_new), whichever comes first.
// From then on every call goes straight through.
//
// Likewise the processor probe that libcrypto runs from the program's start
// code, before main, is skipped there and made at that same point, before
// any cipher is set up; every later call goes through (it runs at most once
// in any case). With OpenSSL in a library of its own (tls_library.cc) the
// probe is the library's start code, run when it is opened: nothing to put
// off here.
//
// The set-up also leaves out OpenSSL's clean-up at exit, which only frees
// memory that the end of the process frees anyway.
//
// libcurl's resolver thread never calls OpenSSL, but the workers of a
// sending with several events in flight may begin TLS connections together:
// the set-up runs once, and the others wait for it.
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <mutex>

extern "C" {
int __real_OPENSSL_init_ssl(std::uint64_t opts, const OPENSSL_INIT_SETTINGS* settings);
SSL_CTX* __real_SSL_CTX_new(const SSL_METHOD* method);
int __real_RAND_status(void);

int __wrap_OPENSSL_init_ssl(std::uint64_t opts, const OPENSSL_INIT_SETTINGS* settings);
SSL_CTX* __wrap_SSL_CTX_new(const SSL_METHOD* method);
int __wrap_RAND_status(void);
#ifndef LINTRACE_TLS_LIBRARY
void __real_OPENSSL_cpuid_setup(void);
void __wrap_OPENSSL_cpuid_setup(void);
#endif
}

namespace {

std::atomic<bool> tls_wanted = false;
std::once_flag set_up;
// The options of the calls put off so far.
std::uint64_t deferred_opts = 0;

void SetUp() {
  std::call_once(set_up, [] {
    tls_wanted = true;
#ifndef LINTRACE_TLS_LIBRARY
    __real_OPENSSL_cpuid_setup();
#endif
    // A failure shows in the call that follows, which initialises again and
    // fails; libcurl reports that.
    __real_OPENSSL_init_ssl(deferred_opts | OPENSSL_INIT_NO_ATEXIT, nullptr);
  });
}

}  // namespace

int __wrap_OPENSSL_init_ssl(std::uint64_t opts, const OPENSSL_INIT_SETTINGS* settings) {
  // libcurl passes no settings; a call with settings is not put off, since
  // they need not outlive it.
  if (tls_wanted || settings != nullptr) return __real_OPENSSL_init_ssl(opts, settings);
  deferred_opts |= opts;
  return 1;
}

#ifndef LINTRACE_TLS_LIBRARY
void __wrap_OPENSSL_cpuid_setup(void) {
  static bool start_probe_skipped = false;
  if (!start_probe_skipped && !tls_wanted) {
    start_probe_skipped = true;
    return;
  }
  __real_OPENSSL_cpuid_setup();
}
#endif

int __wrap_RAND_status(void) {
  SetUp();
  return __real_RAND_status();
}

SSL_CTX* __wrap_SSL_CTX_new(const SSL_METHOD* method) {
  SetUp();
  return __real_SSL_CTX_new(method);
}
