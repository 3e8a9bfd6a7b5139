#include "http/url.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace lintrace::http {
namespace {

TEST(ParseURLTest, Errors) {
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {":5000/api/v1/lineage", R"(parse ":5000/api/v1/lineage": missing protocol scheme)"},
      {"127.0.0.1:5000/api/v1/lineage",
       R"(parse "127.0.0.1:5000/api/v1/lineage": first path segment in URL cannot contain colon)"},
      {"http://h/a\x01"
       "b",
       R"(parse "http://h/a\x01b": invalid control character in URL)"},
      {"http://h/\x7f", R"(parse "http://h/\x7f": invalid control character in URL)"},
      {"http://h\n/", R"(parse "http://h\n/": invalid control character in URL)"},
      {"http://h:x/", R"(parse "http://h:x/": invalid port ":x" after host)"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://a{b/", R"(parse "http://a{b/": invalid character "{" in host name)"},
      {"http://h%41/", R"(parse "http://h%41/": invalid URL escape "%41")"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://h/100%/api", R"(parse "http://h/100%/api": invalid URL escape "%/a")"},
      {"http://h/%4", R"(parse "http://h/%4": invalid URL escape "%4")"},
      {"http://us er@h/", R"(parse "http://us er@h/": invalid user information)"},
      {"http://u%zz@h/", R"(parse "http://u%zz@h/": invalid URL escape "%zz")"},
      // The URL is quoted: backslashes before '"' and '\'.
      {"http://a\"b:x/\\", R"(parse "http://a\"b:x/\\": invalid port ":x" after host)"},
      // The password never shows, even when the rest does not parse.
      {"http://alice:s3cret@h:x/api",
       R"(parse "http://alice:***@h:x/api": invalid port ":x" after host)"},
      {"http://alice:@h:x/", R"(parse "http://alice:***@h:x/": invalid port ":x" after host)"},
      {"http://a:b@c:d@h:x/", R"(parse "http://a:***@h:x/": invalid port ":x" after host)"},
      // The fragment is left out of the quoted URL, except when it is at fault.
      {"http://h:x/#frag", R"(parse "http://h:x/": invalid port ":x" after host)"},
      {"http://h/#%zz", R"(parse "http://h/#%zz": invalid URL escape "%zz")"},
      {"http://h/#a\tb", R"(parse "http://h/#a\tb": invalid control character in URL)"},
  };
  for (const Case& c : cases) {
    Result<URL> url = ParseURL(c.url);
    ASSERT_FALSE(url) << c.url;
    EXPECT_EQ(url.error().text(), c.error) << c.url;
  }
}

TEST(ParseURLTest, Components) {
  Result<URL> url = ParseURL("HTTP://Alice:p%40ss@Host:8080/a/../b%20c?q=1&r#f");
  ASSERT_TRUE(url) << url.error().text();
  EXPECT_EQ(url->scheme, "http");
  EXPECT_TRUE(url->has_user);
  EXPECT_EQ(url->username, "Alice");
  EXPECT_TRUE(url->has_password);
  EXPECT_EQ(url->password, "p@ss");
  EXPECT_EQ(url->host, "Host:8080");
  EXPECT_EQ(url->Hostname(), "Host");
  EXPECT_EQ(url->Port(), "8080");
  EXPECT_EQ(url->path, "/a/../b%20c");
  EXPECT_EQ(url->query, "q=1&r");
  EXPECT_EQ(url->fragment, "f");

  // A base URL without a scheme: the host reads as the scheme, and the
  // port as the opaque part.
  url = ParseURL("localhost:5000/api/v1/lineage");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "localhost");
  EXPECT_EQ(url->opaque, "5000/api/v1/lineage");
  EXPECT_TRUE(url->host.empty());
  EXPECT_EQ(url->Redacted(), "localhost:5000/api/v1/lineage");

  url = ParseURL("/api/v1/lineage");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "");
  EXPECT_EQ(url->path, "/api/v1/lineage");

  url = ParseURL("http://[::1]:5000/x");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->Hostname(), "::1");
  EXPECT_EQ(url->EffectivePort(), "5000");
  EXPECT_EQ(ParseURL("http://h/")->EffectivePort(), "80");
  EXPECT_EQ(ParseURL("https://h/")->EffectivePort(), "443");
  EXPECT_EQ(ParseURL("https://h:/")->EffectivePort(), "443");
  EXPECT_FALSE(ParseURL("http://bob@h/")->has_password);
}

TEST(URLTest, RedactedAndForRequest) {
  struct Case {
    std::string url;
    std::string redacted;
    std::string for_request;
  };
  const Case cases[] = {
      {"http://alice:pw@h:80/a b/\xc3\xa9?x=\xc3\xbc y#frag",
       "http://alice:***@h:80/a%20b/%C3%A9?x=%C3%BC%20y#frag",
       "http://h:80/a%20b/%C3%A9?x=%C3%BC%20y"},
      // Escapes already written and dot segments stay as they are.
      {"http://h/%41%2f/.././/x?a=%20&b=c", "http://h/%41%2f/.././/x?a=%20&b=c",
       "http://h/%41%2f/.././/x?a=%20&b=c"},
      {"http://h/{a|b}^`\"<>\\", "http://h/%7Ba%7Cb%7D%5E%60%22%3C%3E%5C",
       "http://h/%7Ba%7Cb%7D%5E%60%22%3C%3E%5C"},
      {"http://bob@h:/x", "http://bob@h:/x", "http://h/x"},
      {"http://bob:@h", "http://bob:***@h", "http://h"},
      {"https://[::1]:8443/x?", "https://[::1]:8443/x?", "https://[::1]:8443/x?"},
  };
  for (const Case& c : cases) {
    Result<URL> url = ParseURL(c.url);
    ASSERT_TRUE(url) << c.url << ": " << url.error().text();
    EXPECT_EQ(url->Redacted(), c.redacted) << c.url;
    EXPECT_EQ(url->ForRequest(), c.for_request) << c.url;
  }
  // No scheme: the user name reads as one, the password as the start of an
  // opaque part.
  EXPECT_EQ(ParseURL("user:PW@127.0.0.1:1/api/v1/lineage")->Redacted(),
            "user:***@127.0.0.1:1/api/v1/lineage");
}

TEST(ResolveReferenceTest, RFC3986Examples) {
  // RFC 3986 section 5.4, normal and abnormal examples.
  const std::pair<std::string, std::string> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"https://other:8443/x/./y", "https://other:8443/x/y"},
  };
  Result<URL> base = ParseURL("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  for (const auto& [ref, want] : cases) {
    Result<URL> got = ResolveReference(*base, ref);
    ASSERT_TRUE(got) << ref << ": " << got.error().text();
    EXPECT_EQ(got->Redacted(), want) << ref;
  }
}

TEST(ResolveReferenceTest, UserInformationAndErrors) {
  Result<URL> base = ParseURL("http://u:p@a:1/x/y");
  ASSERT_TRUE(base);
  // A reference without a host stays on the base's host, credentials and all.
  Result<URL> same = ResolveReference(*base, "/z");
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->has_user);
  EXPECT_EQ(same->Redacted(), "http://u:***@a:1/z");
  // One that names a host carries only its own.
  Result<URL> other = ResolveReference(*base, "http://b:2/z");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_user);
  Result<URL> own = ResolveReference(*base, "//v:w@b:2/z");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->scheme, "http");
  EXPECT_EQ(own->username, "v");
  EXPECT_EQ(own->password, "w");

  Result<URL> bad = ResolveReference(*base, "http://a b/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), R"(parse "http://a b/": invalid character " " in host name)");
}

TEST(RedactPasswordTest, ParsedAndUnparsedTexts) {
  struct Case {
    std::string raw;
    std::string shown;
  };
  const Case cases[] = {
      // A URL that parses loses exactly its password.
      {"http://alice:s3cret@127.0.0.1:9", "http://alice:***@127.0.0.1:9"},
      {"http://alice:@h/x", "http://alice:***@h/x"},
      {"http://bob@h/x", "http://bob@h/x"},
      {"http://h/a:b@c", "http://h/a:b@c"},
      {"//u:p@h/x", "//u:***@h/x"},
      {"http://localhost:5000", "http://localhost:5000"},
      // One that does not parse loses everything between the first ':' after
      // "//" (or the start) and the last '@'.
      {"h ttp://alice:s3cret@127.0.0.1:9", "h ttp://alice:***@127.0.0.1:9"},
      {"://alice:s3cret@127.0.0.1:9", "://alice:***@127.0.0.1:9"},
      {"1http://alice:s3cret@127.0.0.1:9", "1http://alice:***@127.0.0.1:9"},
      {"http://alice:s3/cret@h:x", "http://alice:***@h:x"},
      {"http://alice:s3cret@h:x/a@b", "http://alice:***@b"},
      {"1alice:s3cret@h", "1alice:***@h"},
      {"127.0.0.1:5000/x", "127.0.0.1:5000/x"},
      {"http://h:x/", "http://h:x/"},
      // Without a scheme the user information parses as a scheme and what
      // follows it; before the first '/', "X:Y@" still loses Y.
      {"user:PW@127.0.0.1:1", "user:***@127.0.0.1:1"},
      {"user:P@W@h/a:b@c", "user:***@h/a:b@c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedactPassword(c.raw), c.shown) << c.raw;
    EXPECT_EQ(QuoteRedacted(c.raw), Quote(c.shown)) << c.raw;
  }
}

TEST(CheckRequestTargetTest, Reasons) {
  struct Case {
    std::string url;
    std::string reason;  // empty: the target is fine
  };
  const Case cases[] = {
      {"http://h:5000/x", ""},
      {"https://[::1]:65535/", ""},
      {"localhost:5000/api", R"(unsupported protocol scheme "localhost")"},
      {"/api", R"(unsupported protocol scheme "")"},
      {"http:///x", "http: no Host in request URL"},
      {"http://h:65536/", "dial tcp: address 65536: invalid port"},
      {"http://h:000001/", "dial tcp: address 000001: invalid port"},
      {"http://127.0.0.1:5000:1/",
       "dial tcp: address 127.0.0.1:5000:1: too many colons in address"},
  };
  for (const Case& c : cases) {
    Result<URL> url = ParseURL(c.url);
    ASSERT_TRUE(url) << c.url << ": " << url.error().text();
    Status ok = CheckRequestTarget(*url);
    EXPECT_EQ(ok ? "" : ok.error().text(), c.reason) << c.url;
  }
}

}  // namespace
}  // namespace lintrace::http
