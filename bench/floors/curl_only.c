/* A process that only links Debian's shared libcurl and asks its version:
 * the cost of loading libcurl and the libraries it pulls in. */
#include <curl/curl.h>

int main(void) { return curl_version() ? 0 : 1; }
