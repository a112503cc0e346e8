#include "platform/proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/environment.h"
#include "support/test_proxy.h"

namespace qiv_start::platform {
namespace {

struct TBypassCase {
    std::string host, list;
    bool bypassed;
};

// As the HTTP library reads no_proxy: domains at a dot, addresses whole or by network, "*" alone.
TEST(Proxy, NoProxyEntriesMatchTheirDomainsAndNetworksOnly) {
    const std::vector<TBypassCase> cases = {
        {"repo.example.org", "example.org", true},
        {"example.org", ".example.org", true},
        {"badexample.org", "example.org", false},
        {"REPO.Example.org.", "other.net, EXAMPLE.ORG", true},
        {"10.1.2.3", "10.0.0.0/8", true},
        {"11.1.2.3", "10.0.0.0/8", false},
        {"10.1.2.3", "2.3", false},
        {"127.0.0.1", "localhost 127.0.0.1", true},
        {"[::1]", "::1", true},
        {"anything", "*", true},
        {"anything", "*, other", false},
        {"host", "", false},
    };
    for (const TBypassCase& c : cases)
        EXPECT_EQ(is_bypassed_by_no_proxy(c.host, c.list), c.bypassed) << c.host << " / " << c.list;
}

// As Windows reads its bypass list: wildcards, <local> for names without a dot.
TEST(Proxy, WindowsBypassListTakesWildcardsAndLocalNames) {
    const std::vector<TBypassCase> cases = {
        {"intranet", "<local>", true},
        {"intranet.firma.pl", "<local>", false},
        {"a.firma.pl", "*.firma.pl", true},
        {"firma.pl", "*.firma.pl", false},
        {"10.0.0.5", "10.*", true},
        {"x.firma.pl", "http://*.firma.pl:8080", true},
        {"A.FIRMA.PL", "serwer;*.firma.pl", true},
        {"repo.example.org", "*.firma.pl; <local>", false},
    };
    for (const TBypassCase& c : cases) {
        EXPECT_EQ(is_bypassed_by_windows_list(c.host, c.list), c.bypassed)
            << c.host << " / " << c.list;
    }
}

TEST(Proxy, WindowsProxyListGivesEachSchemeItsOwnEntryElseTheCommonOne) {
    EXPECT_EQ(proxy_for_scheme("proxy:3128", "https"), "http://proxy:3128");
    EXPECT_EQ(proxy_for_scheme("http=a:1;https=b:2", "https"), "http://b:2");
    EXPECT_EQ(proxy_for_scheme("http=a:1 https=b:2", "http"), "http://a:1");
    EXPECT_EQ(proxy_for_scheme("a:1;https=b:2", "http"), "http://a:1");
    EXPECT_EQ(proxy_for_scheme("http=a:1", "https"), "");
    EXPECT_EQ(proxy_for_scheme("", "http"), "");
}

// The logged-on user's credentials go only to a proxy that the user or the administrator named:
// anyone on the local network can answer auto-detection.
TEST(Proxy, OnlyANamedProxyIsOfferedTheUsersCredentials) {
    struct TCase {
        TProxySource source;
        std::string proxy;
        bool offered;
    };
    const std::vector<TCase> cases = {
        {TProxySource::kSystemSetting, "http://proxy.firma.pl:3128", true},
        {TProxySource::kAutoConfig, "http://proxy.firma.pl:3128", true},
        {TProxySource::kOverride, "http://proxy.firma.pl:3128", true},
        {TProxySource::kAutoDetect, "http://proxy.firma.pl:3128", false},
        {TProxySource::kEnvironment, "http://proxy.firma.pl:3128", false},
        {TProxySource::kSystemSetting, "http://jan:tajne@proxy.firma.pl:3128", false},
        {TProxySource::kAutoConfig, "", false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(offers_system_credentials(c.source, c.proxy), c.offered)
            << static_cast<int>(c.source) << " " << c.proxy;
    }
}

// The workstation's override goes before its setting, for every server.
TEST(Proxy, TheOverrideGoesBeforeTheWorkstationsSetting) {
#ifdef _WIN32
    const bool user_credentials = true;
#else
    const bool user_credentials = false;
#endif
    struct TCase {
        std::string value, proxy;
        bool system_credentials;
    };
    const std::vector<TCase> cases = {
        {"direct", "", false},
        {"http://proxy.firma.pl:3128", "http://proxy.firma.pl:3128", user_credentials},
        {"http://jan:tajne@proxy.firma.pl:3128", "http://jan:tajne@proxy.firma.pl:3128", false},
    };
    const test::TScopedSystemProxy setting("http://127.0.0.1:9", "");
    for (const TCase& c : cases) {
        const test::TScopedEnv override("QIV_START_PROXY", c.value);
        const TProxyRoute route = proxy_route("http://repo.example/a", "http", "repo.example");
        EXPECT_EQ(route.proxy, c.proxy) << c.value;
        EXPECT_EQ(route.source, TProxySource::kOverride) << c.value;
        EXPECT_EQ(route.system_credentials, c.system_credentials) << c.value;
    }
}

}  // namespace
}  // namespace qiv_start::platform
