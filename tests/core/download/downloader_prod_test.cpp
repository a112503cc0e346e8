#include "core/download/downloader_prod.h"
#include "core/download/delivery_note.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/download/file_stream.h"
#include "support/environment.h"
#include "support/recording_listener.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "support/test_proxy.h"

namespace qiv_start::core {
namespace {

using test::TRecordingListener;
using test::TTestHttpServer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records every message and may react to one while the download runs.
class TReactingListener : public TRecordingListener {
  public:
    void notify(const TCoreMessage& messageContent) override {
        TRecordingListener::notify(messageContent);
        if (react)
            react(messageContent.get_value());
    }
    std::function<void(const std::string&)> react;
};

struct TDownloaderTest : ::testing::Test {
    std::vector<std::string> download(const std::vector<std::string>& servers,
                                      const std::string& name, TStream& stream) {
        TDownloaderProd downloader(listener, servers);
        downloader.download_file_from_server(name, stream);
        return listener->lines;
    }

    std::shared_ptr<TReactingListener> listener = std::make_shared<TReactingListener>();
};

TEST_F(TDownloaderTest, EmptyServerListReportsSizeZeroAndDeliversNothing) {
    TMemoryStream stream;
    EXPECT_THAT(download({}, "a.txt", stream),
                ElementsAre("informacja: download_start|a.txt", "informacja: file_size|0",
                            "informacja: download_finished|a.txt"));
    EXPECT_EQ(stream.get_size(), 0);
}

TEST_F(TDownloaderTest, UnknownSizeSendsNoPercentages) {
    TTestHttpServer server;
    server.serve_chunked("a.txt", std::string(100000, 'c'));
    TMemoryStream stream;
    EXPECT_THAT(download({server.base_url()}, "a.txt", stream),
                ElementsAre("informacja: download_start|a.txt", "informacja: file_size|-1",
                            "informacja: download_finished|a.txt"));
    EXPECT_EQ(stream.get_size(), 100000);
    EXPECT_EQ(stream.get_position(), 0);
}

TEST_F(TDownloaderTest, PercentagesStartAtTheFirstNonZeroValueAndOnlyChange) {
    TTestHttpServer server;
    server.stall_body("a.txt", std::string(1000, 'p'), 500);
    // The server holds the second half back until the listener has seen the first.
    listener->react = [&server](const std::string& value) {
        if (value == "downloaded_prc|50")
            server.release_stalls();
    };
    TMemoryStream stream;
    std::vector<std::string> lines = download({server.base_url()}, "a.txt", stream);

    ASSERT_GE(lines.size(), 4u);
    EXPECT_THAT(std::vector(lines.begin(), lines.begin() + 3),
                ElementsAre("informacja: download_start|a.txt", "informacja: file_size|1000",
                            "informacja: downloaded_prc|50"));
    EXPECT_EQ(lines.back(), "informacja: download_finished|a.txt");
    // The transfer may end between two samples, so 100 % is not always reported.
    lines.pop_back();
    lines.erase(lines.begin(), lines.begin() + 3);
    EXPECT_THAT(lines, ::testing::AnyOf(IsEmpty(), ElementsAre("informacja: downloaded_prc|100")));
    EXPECT_EQ(stream.data(), std::string(1000, 'p'));
}

TEST_F(TDownloaderTest, FailedDownloadEndsNormallyAndLeavesNoFile) {
    TTestHttpServer server;
    server.fail("a.txt", 404);
    test::TTempDir directory;
    {
        TFileStream stream(directory.file("a.txt"));
        EXPECT_THAT(download({server.base_url()}, "a.txt", stream),
                    ElementsAre("informacja: download_start|a.txt", "informacja: file_size|0",
                                "informacja: download_finished|a.txt"));
        EXPECT_EQ(stream.get_size(), 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

TEST_F(TDownloaderTest, DeliveredFileIsCommittedIntoPlace) {
    TTestHttpServer server;
    const std::string body(200000, 'f');
    server.serve("a.bin", body);
    test::TTempDir directory;
    TFileStream stream(directory.file("a.bin"));
    const std::vector<std::string> lines = download({server.base_url()}, "a.bin", stream);
    EXPECT_EQ(lines.at(1), "informacja: file_size|200000");
    // The run log names the server that delivered it, as those who count a run read it back.
    std::vector<TDelivery> deliveries;
    for (const std::string& line : listener->details) {
        if (const auto delivery = parse_delivery_note(line))
            deliveries.push_back(*delivery);
    }
    ASSERT_EQ(deliveries.size(), 1u);
    const auto delivery = deliveries.begin();
    EXPECT_EQ(delivery->server, server.base_url());
    EXPECT_EQ(delivery->bytes, 200000u);
    const auto odd = parse_delivery_note(
        delivery_note({"a\" pobrano z serwera x (1 B).txt", server.base_url(), 7}));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->file, "a\" pobrano z serwera x (1 B).txt");
    EXPECT_EQ(odd->bytes, 7u);
    EXPECT_EQ(stream.get_position(), 0);
    EXPECT_FALSE(std::filesystem::exists(directory.file("a.bin")));
    stream.commit();
    EXPECT_EQ(test::read_bytes(directory.file("a.bin")), body);
}

TEST_F(TDownloaderTest, OneServersDownloadAsksThatServerOnly) {
    TTestHttpServer first;
    TTestHttpServer second;
    first.fail("a.txt.sig", 404);
    second.serve("a.txt.sig", "podpis");
    TDownloaderProd downloader(listener, {first.base_url(), second.base_url()});
    TMemoryStream stream;
    downloader.download_file_from(first.base_url(), "a.txt.sig", stream);
    EXPECT_EQ(stream.get_size(), 0);
    EXPECT_TRUE(second.requests().empty());
    EXPECT_THAT(listener->lines,
                ElementsAre("informacja: download_start|a.txt.sig", "informacja: file_size|0",
                            "informacja: download_finished|a.txt.sig"));
    downloader.download_file_from(second.base_url(), "a.txt.sig", stream);
    EXPECT_EQ(stream.data(), "podpis");
}

// Each failed attempt goes to the run log with its server and reason; the window's lines stay
// those of any download.
TEST_F(TDownloaderTest, EveryFailedAttemptIsADetailNamingItsServerAndReason) {
    TTestHttpServer missing, cut, longer, shorter, stalled, secure(TTestHttpServer::kHttps), good;
    missing.fail("a.bin", 404);
    cut.cut_short("a.bin", std::string(3000, 'c'), 1000);
    longer.serve_longer("a.bin", std::string(3000, 'l'), 100);
    shorter.serve_shorter("a.bin", std::string(100, 's'), 3000);
    stalled.stall_body("a.bin", std::string(3000, 's'), 10);
    secure.serve("a.bin", "untrusted");
    good.serve("a.bin", "body");
    const std::string closed = TTestHttpServer().base_url();
    std::vector<std::pair<std::string, std::string>> expected = {
        {closed, "nie można połączyć się z serwerem ("},
        {missing.base_url(), "serwer odpowiedział kodem HTTP 404"},
        {cut.base_url(), "połączenie zostało przerwane ("},
        {longer.base_url(), "treść dłuższa niż zapowiedziana lub niż dopuszczalna"},
        {shorter.base_url(), "treść krótsza niż zapowiedziana"},
        {stalled.base_url(), "mniej niż 1024 B/s średnio przez 1 s, próba przerwana"},
        {secure.base_url(), "certyfikat serwera nie został zweryfikowany ("},
    };
    // wine's Schannel takes a server it cannot verify.
    if (test::running_under_wine())
        expected.pop_back();
    std::vector<std::string> servers;
    for (const auto& [server, reason] : expected)
        servers.push_back(server);
    servers.push_back(good.base_url());
    TTransportOptions options;
    options.stall_window = std::chrono::seconds(1);
    TDownloaderProd downloader(listener, servers, options);
    TMemoryStream stream;
    downloader.download_file_from_server("a.bin", stream);

    EXPECT_EQ(stream.data(), "body");
    // How far the failed attempts came shows too, as the clock allows.
    EXPECT_THAT(listener->lines_without_progress(),
                ElementsAre("informacja: download_start|a.bin", "informacja: file_size|3000",
                            "informacja: download_finished|a.bin"));
    std::vector<std::string> failures;
    for (const std::string& line : listener->details) {
        if (line.starts_with("Nieudana próba"))
            failures.push_back(line);
    }
    ASSERT_EQ(failures.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [server, reason] = expected[i];
        EXPECT_THAT(failures[i],
                    ::testing::StartsWith("Nieudana próba pobrania pliku \"a.bin\" z serwera " +
                                          server + ": " + reason));
    }
}

// A server that says nothing after a request is left after the answer time, and one that did not
// answer or refused the connection is asked last by every later downloader of the process.
TEST_F(TDownloaderTest, ServerThatDidNotAnswerIsAskedLastFromThenOn) {
    TTestHttpServer silent, good;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        silent.stall_answer(name);
        good.serve(name, name);
    }
    TTransportOptions options;
    options.answer_timeout = std::chrono::seconds(1);
    const struct {
        std::string server;
        const char* file;
        std::string reason;
    } cases[] = {
        {silent.base_url(), "a.txt", "serwer nie odpowiedział przez 1 s od wysłania żądania"},
        {TTestHttpServer().base_url(), "b.txt", "nie można połączyć się z serwerem ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        for (const bool first : {true, false}) {
            listener = std::make_shared<TReactingListener>();
            TDownloaderProd downloader(listener, {c.server, good.base_url()}, options);
            TMemoryStream stream;
            downloader.download_file_from_server(first ? c.file : "c.txt", stream);
            EXPECT_EQ(stream.data(), first ? c.file : "c.txt");
            std::vector<std::string> failures;
            for (const std::string& line : listener->details) {
                if (line.starts_with("Nieudana próba"))
                    failures.push_back(line);
            }
            ASSERT_EQ(failures.size(), first ? 1u : 0u);
            if (first) {
                EXPECT_THAT(
                    failures[0],
                    ::testing::StartsWith("Nieudana próba pobrania pliku \"" + std::string(c.file) +
                                          "\" z serwera " + c.server + ": " + c.reason));
            }
        }
    }
    EXPECT_THAT(silent.requests(), ElementsAre("HEAD /a.txt"));
}

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The workstation's own setting: the variables, or on Windows the user's setting as WinHTTP reads
// it (a fixed proxy with its bypass list, or a configuration script). The repository's host name
// resolves only through the proxy, so a request that goes around the proxy cannot pass. How each
// server is reached goes to the run log once, without a password.
TEST_F(TDownloaderTest, TheWorkstationsProxyCarriesEveryRequestItAppliesTo) {
    TTestHttpServer plain, secure(TTestHttpServer::kHttps);
    plain.serve("a.txt", "plain");
    secure.serve("a.txt", "secure");
    const std::string host = test::kProxyOnlyHost;
    const auto origin = [](std::string base) {
        base.pop_back();
        return base;
    };
    const std::string plain_url = plain.base_url(host), secure_url = secure.base_url(host);
    const std::string tunnel = "CONNECT " + origin(secure_url).substr(8);
    const std::string fixed = kWindows ? " (ustawienia systemu)" : " (zmienne środowiska)";
    const std::vector<std::string> forwarded = {"HEAD " + plain_url + "a.txt",
                                                "GET " + plain_url + "a.txt"};
    struct TCase {
        const char* what;
        std::string needed;    // credentials the proxy asks for
        std::string userinfo;  // credentials the setting carries
        std::string server;
        bool trusted;  // the origin's authority is given
        std::string bypass;
        std::string delivered;
        std::vector<std::string> through_proxy;
        std::string detail;   // a line the run log must hold
        bool script = false;  // the proxy comes from a configuration script (Windows)
    };
    std::vector<TCase> cases = {
        {"plain, forwarded", "", "", plain_url, true, "", "plain", forwarded,
         "Połączenia z serwerem " + origin(plain_url) + " idą przez proxy PROXY" + fixed},
        {"HTTPS, tunnelled", "", "", secure_url, true, "", "secure", {tunnel}, ""},
        {"Basic", "jan:tajne", "jan:tajne", plain_url, true, "", "plain", forwarded,
         "idą przez proxy http://jan@127.0.0.1:"},
        {"wrong password",
         "jan:tajne",
         "jan:zle",
         plain_url,
         true,
         "",
         "",
         {"HEAD " + plain_url + "a.txt 407"},
         "serwer proxy PROXY odmówił połączenia (kod HTTP 407)"},
        {"no password for a tunnel",
         "jan:tajne",
         "",
         secure_url,
         true,
         "",
         "",
         {tunnel + " 407"},
         "serwer proxy PROXY odmówił połączenia (kod HTTP 407)"},
        {"bypassed",
         "",
         "",
         plain.base_url(),
         true,
         kWindows ? "localhost;127.*" : "localhost, 127.0.0.0/8",
         "plain",
         {},
         "Połączenia z serwerem " + origin(plain.base_url()) + " idą bez proxy"},
    };
    // Wine's Schannel accepts a server that it cannot verify.
    if (!test::running_under_wine()) {
        cases.push_back({"HTTPS, origin unverified",
                         "",
                         "",
                         secure_url,
                         false,
                         "",
                         "",
                         {tunnel},
                         "certyfikat serwera nie został zweryfikowany"});
    }
    if (kWindows) {
        cases.push_back({"configuration script", "", "", plain_url, true, "", "plain", forwarded,
                         "idą przez proxy PROXY (automatyczna konfiguracja)", true});
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::TTestProxy proxy(c.needed);
        proxy.map_host(host, "127.0.0.1");
        const std::string shown = c.userinfo.empty() ? proxy.url() : proxy.url("jan");
        // The script sends the repository's host through the proxy; the fixed setting names a
        // proxy that is not there, so only the script's answer can pass.
        plain.serve("proxy.pac",
                    "function FindProxyForURL(url, host) {\n"
                    "  return host == \"" +
                        host + "\" ? \"PROXY " + proxy.url().substr(7) + "\" : \"DIRECT\";\n}\n");
        const test::TScopedSystemProxy setting(
            c.script ? "http://127.0.0.1:9" : proxy.url(c.userinfo), c.bypass,
            c.script ? plain.base_url() + "proxy.pac" : "");
        listener = std::make_shared<TReactingListener>();
        TTransportOptions options;
        if (c.trusted)
            options.ca_file = secure.ca_file();
        TDownloaderProd downloader(listener, {c.server}, options);
        TMemoryStream stream;
        downloader.download_file_from_server("a.txt", stream);

        EXPECT_EQ(stream.data(), c.delivered);
        std::vector<std::string> requests = proxy.requests();
        if (c.through_proxy.size() == 1 && c.through_proxy.front().starts_with("CONNECT"))
            requests.erase(std::unique(requests.begin(), requests.end()), requests.end());
        EXPECT_EQ(requests, c.through_proxy);
        std::string detail = c.detail;
        if (const auto at = detail.find("PROXY"); at != std::string::npos)
            detail.replace(at, 5, shown);
        std::string log;
        for (const std::string& line : listener->details)
            log += line + "\n";
        EXPECT_NE(log.find(detail), std::string::npos) << log;
        EXPECT_EQ(log.find("tajne"), std::string::npos) << log;
    }
}

// The override's proxy is taken as written: a no_proxy list that names the server does not turn
// a request aside, and the password of a mistyped address, which the HTTP library quotes in its
// reason, stays out of the run log.
TEST_F(TDownloaderTest, TheOverridesProxyIsTakenAsWrittenAndItsPasswordNeverLogged) {
    TTestHttpServer plain;
    plain.serve("a.txt", "plain");
    const std::string host = test::kProxyOnlyHost;
    test::TTestProxy proxy("");
    proxy.map_host(host, "127.0.0.1");
    const test::TScopedEnv lower("no_proxy", host), upper("NO_PROXY", host);
    // The mistyped ones are for a server that no_proxy leaves to the proxy.
    struct TCase {
        std::string override, delivered;
    };
    const std::vector<TCase> cases = {
        {proxy.url(), "plain"},
        {"jan:tajne@127.0.0.1:9", ""},             // no scheme
        {"http://jan:tajne@127.0.0.1:9x", ""},     // port not a number
        {"http://jan:tajne@127.0.0.1:99999", ""},  // port out of range
        {"http://jan:ta@jne@127.0.0.1:9", ""},     // '@' in the password
        {"http://jan:ta jne@127.0.0.1:9", ""},     // a blank in the password
        {"htp://jan:tajne@127.0.0.1:9", ""},       // unknown scheme
        {"http://jan:tajne@:9", ""},               // no host
        {"http://jan:tajne@127.0.0.1:9:", ""},     // a second colon
        {"http://jan:tajne@[::1:9", ""},           // an address left open
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.override);
        const test::TScopedEnv override("QIV_START_PROXY", c.override);
        listener = std::make_shared<TReactingListener>();
        TMemoryStream stream;
        download({c.delivered.empty() ? plain.base_url() : plain.base_url(host)}, "a.txt", stream);
        EXPECT_EQ(stream.data(), c.delivered);
        std::string log;
        for (const std::string& line : listener->details)
            log += line + "\n";
        EXPECT_EQ(log.find("jne"), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace qiv_start::core
