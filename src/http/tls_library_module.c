/* lintrace-tls.so has no code of its own: it is OpenSSL's archives, of which
   the link keeps the functions the program calls (cmake/tls-library.cmake).
   A library target needs one source; this is it. */
typedef int lintrace_tls_module_is_made_of_archives;
