#include "http/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace lintrace::http {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

// The proxy chosen for `url`, "direct", or "error: <text>".
std::string Choose(const Vars& vars, const std::string& url) {
  Result<URL> target = ParseURL(url);
  if (!target) return "bad test URL: " + target.error().text();
  Result<std::optional<Proxy>> proxy = ProxyChoice(Environment(vars)).For(*target);
  if (!proxy) return "error: " + proxy.error().text();
  return *proxy ? (*proxy)->url : "direct";
}

TEST(ProxyChoiceTest, Variables) {
  struct Case {
    Vars vars;
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {{}, "http://lineage.example/", "direct"},
      {{{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:2"}},
       "http://lineage.example/",
       "http://upper:1"},
      {{{"http_proxy", "http://lower:2"}}, "http://lineage.example/", "http://lower:2"},
      // An empty variable counts as unset.
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:2"}},
       "http://lineage.example/",
       "http://lower:2"},
      // Each scheme has its own variable.
      {{{"HTTP_PROXY", "http://plain:1"}}, "https://lineage.example/", "direct"},
      {{{"HTTPS_PROXY", "http://tunnel:3"}}, "http://lineage.example/", "direct"},
      {{{"HTTP_PROXY", "http://plain:1"}, {"https_proxy", "http://tunnel:3"}},
       "https://lineage.example/",
       "http://tunnel:3"},
      // Without a scheme a value means http://; the port is always written.
      {{{"HTTP_PROXY", "proxy.example:3128"}},
       "http://lineage.example/",
       "http://proxy.example:3128"},
      {{{"HTTP_PROXY", "127.0.0.1:3128"}}, "http://lineage.example/", "http://127.0.0.1:3128"},
      {{{"HTTP_PROXY", "proxy.example"}}, "http://lineage.example/", "http://proxy.example:80"},
      {{{"HTTP_PROXY", "https://proxy.example"}},
       "http://lineage.example/",
       "https://proxy.example:443"},
      {{{"HTTP_PROXY", "socks5://proxy.example"}},
       "http://lineage.example/",
       "socks5h://proxy.example:1080"},
      {{{"HTTP_PROXY", "http://[::1]:3128"}}, "http://lineage.example/", "http://[::1]:3128"},
      {{{"HTTP_PROXY", "http://p%zz"}},
       "http://lineage.example/",
       R"(error: invalid proxy address "http://p%zz": parse "http://p%zz": invalid URL escape "%zz")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Choose(c.vars, c.url), c.want) << c.url << " with " << c.vars.size() << " variables";
  }
}

TEST(ProxyChoiceTest, LoopbackIsNeverProxied) {
  const Vars vars = {{"HTTP_PROXY", "http://proxy:1"}, {"HTTPS_PROXY", "http://proxy:1"}};
  for (const char* url : {"http://localhost:5000/", "http://LOCALHOST/", "http://api.localhost/",
                          "https://localhost/", "http://127.0.0.1:5000/", "http://127.9.8.7/",
                          "http://[::1]:5000/", "http://[::ffff:127.0.0.1]/"}) {
    EXPECT_EQ(Choose(vars, url), "direct") << url;
  }
  for (const char* url : {"http://localhost.example/", "http://128.0.0.1/", "http://[::2]/"}) {
    EXPECT_EQ(Choose(vars, url), "http://proxy:1") << url;
  }
}

TEST(ProxyChoiceTest, NoProxy) {
  struct Case {
    std::string no_proxy;
    std::string url;
    bool direct;
  };
  const Case cases[] = {
      {"*", "http://lineage.example/", true},
      {" other.example , lineage.example ", "http://lineage.example/", true},
      {"lineage.example", "http://API.Lineage.Example/", true},
      {"lineage.example", "http://notlineage.example/", false},
      {".lineage.example", "http://lineage.example/", true},
      {".lineage.example", "http://a.b.lineage.example/", true},
      {"*.lineage.example", "http://a.lineage.example/", true},
      {"lineage.example:8080", "http://lineage.example:8080/", true},
      {"lineage.example:8080", "http://lineage.example/", false},
      {"lineage.example:80", "http://lineage.example/", true},
      {"10.0.0.0/8", "http://10.1.2.3/", true},
      {"10.0.0.0/8", "http://11.0.0.1/", false},
      {"10.0.0.0/8", "http://lineage.example/", false},
      {"192.168.1.1", "http://192.168.1.1:5000/", true},
      {"192.168.1.1:81", "http://192.168.1.1/", false},
      {"192.168.1.1:81", "http://192.168.1.1:81/", true},
      {"2001:db8::/32", "http://[2001:db8::1]/", true},
      {"2001:db8::1", "http://[2001:db8::1]/", true},
      {"[2001:db8::1]:80", "http://[2001:db8::1]/", true},
      {"[2001:db8::1]:81", "http://[2001:db8::1]/", false},
      {"10.0.0.0/99, ,", "http://10.1.2.3/", false},  // malformed entries are ignored
  };
  for (const Case& c : cases) {
    Vars vars = {{"HTTP_PROXY", "http://proxy:1"}, {"NO_PROXY", c.no_proxy}};
    EXPECT_EQ(Choose(vars, c.url), c.direct ? "direct" : "http://proxy:1")
        << c.url << " with NO_PROXY=" << c.no_proxy;
  }
  EXPECT_EQ(Choose({{"HTTP_PROXY", "http://proxy:1"}, {"no_proxy", "lineage.example"}},
                   "http://lineage.example/"),
            "direct");
  EXPECT_EQ(Choose({{"HTTP_PROXY", "http://proxy:1"},
                    {"NO_PROXY", "other.example"},
                    {"no_proxy", "lineage.example"}},
                   "http://lineage.example/"),
            "http://proxy:1");
}

TEST(ProxyChoiceTest, Credentials) {
  Vars vars = {{"HTTP_PROXY", "http://us%40er:p%3Ass@proxy:3128"}};
  Result<URL> target = ParseURL("http://lineage.example/");
  ASSERT_TRUE(target);
  Result<std::optional<Proxy>> proxy = ProxyChoice(Environment(vars)).For(*target);
  ASSERT_TRUE(proxy && *proxy);
  EXPECT_EQ((*proxy)->url, "http://proxy:3128");
  EXPECT_TRUE((*proxy)->has_credentials);
  EXPECT_EQ((*proxy)->username, "us@er");
  EXPECT_EQ((*proxy)->password, "p:ss");
}

}  // namespace
}  // namespace lintrace::http
