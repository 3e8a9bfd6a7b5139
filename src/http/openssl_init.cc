// OpenSSL's set-up, put off until the first TLS context is made.
//
// Linked only with the bundled static libcurl, whose link line redirects
// three OpenSSL entry points here (cmake/curl.cmake: --wrap). Every request
// makes libcurl initialise itself, and that initialises OpenSSL in full: it
// reads and applies the system's OpenSSL configuration, loads every error
// text and registers every cipher and digest. That costs more than the rest
// of a plain http request together, and a request over http never uses any
// of it. So the libcurl call only records the options it asks for, and the
// set-up runs, with those same options, right before libcurl makes its first
// TLS context (SSL_CTX_new, the one way in to a TLS connection or an https
// proxy). From then on every call goes straight through.
//
// Likewise the processor probe that libcrypto runs from the program's start
// code, before main, is skipped there and made at that same point; every
// later call goes through (it runs at most once in any case).
//
// One thread: libcurl's resolver thread never calls OpenSSL.
#include <openssl/ssl.h>

#include <cstdint>

extern "C" {
int __real_OPENSSL_init_ssl(std::uint64_t opts, const OPENSSL_INIT_SETTINGS* settings);
void __real_OPENSSL_cpuid_setup(void);
SSL_CTX* __real_SSL_CTX_new(const SSL_METHOD* method);

int __wrap_OPENSSL_init_ssl(std::uint64_t opts, const OPENSSL_INIT_SETTINGS* settings);
void __wrap_OPENSSL_cpuid_setup(void);
SSL_CTX* __wrap_SSL_CTX_new(const SSL_METHOD* method);
}

namespace {

bool tls_wanted = false;
bool start_probe_skipped = false;
// The options of the calls put off so far.
std::uint64_t deferred_opts = 0;

}  // namespace

int __wrap_OPENSSL_init_ssl(std::uint64_t opts, const OPENSSL_INIT_SETTINGS* settings) {
  // libcurl passes no settings; a call with settings is not put off, since
  // they need not outlive it.
  if (tls_wanted || settings != nullptr) return __real_OPENSSL_init_ssl(opts, settings);
  deferred_opts |= opts;
  return 1;
}

void __wrap_OPENSSL_cpuid_setup(void) {
  if (!start_probe_skipped && !tls_wanted) {
    start_probe_skipped = true;
    return;
  }
  __real_OPENSSL_cpuid_setup();
}

SSL_CTX* __wrap_SSL_CTX_new(const SSL_METHOD* method) {
  if (!tls_wanted) {
    tls_wanted = true;
    __real_OPENSSL_cpuid_setup();
    // A failure shows in SSL_CTX_new, which initialises again and then
    // returns no context; libcurl reports that.
    __real_OPENSSL_init_ssl(deferred_opts, nullptr);
  }
  return __real_SSL_CTX_new(method);
}
