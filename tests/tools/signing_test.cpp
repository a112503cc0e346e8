// qiv_repo keygen, sign, check --public-key and hash --sha256 on real repository folders.
#include <functional>

#include "core/config/config_prod.h"
#include "core/config/release.h"
#include "core/support/signature.h"
#include "qiv_repo/release_check.h"
#include "repository_fixture.h"
#include "support/md5sum.h"
#include "support/test_keys.h"

namespace qiv_start::test {
namespace {

namespace fs = std::filesystem;

class Signing : public RepositoryTest {
  protected:
    void SetUp() override { make_repository(); }

    // A repository that check passes, with <hash> but no <sha256> in its file entry.
    void make_repository() {
        fs::remove_all(repository_);
        ASSERT_EQ(run({"new", path(), "--server", "http://a.example/"}), 0);
        write_bytes(dir_.path() / "launcher", "program");
        write("a.txt", "plik\n");
        // The document below asks for no run reports.
        fs::remove(repository_ / "qiv_start_2.report");
        write("qiv_start_2.xml",
              document("  <hash>" + md5sum_of(dir_.path() / "launcher") +
                       "</hash>\n  <default_file>\n    <name>a.txt</name>\n    <hash/>\n"
                       "  </default_file>\n"));
        ASSERT_EQ(run({"hash", path()}), 0) << err_.str();
    }

    // The last line that keygen printed: the public key.
    std::string keygen(const std::string& key_file) {
        EXPECT_EQ(run({"keygen", key_file}), 0) << err_.str();
        std::string printed = out_.str();
        printed.pop_back();
        return printed.substr(printed.rfind('\n') + 1);
    }

    std::optional<core::TRelease> release(const std::string& public_key) const {
        return core::verify_release(read_bytes(release_file_), {public_key});
    }

    // The folder's files as a release describes them, with the serial and expiry.
    core::TRelease described(std::uint64_t serial, std::optional<std::int64_t> expires) const {
        return {serial, expires, core::describe(read("servers.cfg")),
                core::describe(read("qiv_start_2.xml"))};
    }

    std::string key_file_ = (dir_.path() / "klucz.pem").string();
    fs::path release_file_ = repository_ / "qiv_start_2.release";
};

TEST_F(Signing, KeygenSignAndCheckMakeARepositoryThatASignedLauncherTakes) {
    const std::string public_key = keygen(key_file_);
    EXPECT_EQ(core::decode_base64(public_key).value_or("").size(), 32u) << out_.str();
    EXPECT_EQ(fs::status(key_file_).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string pem = read_bytes(key_file_);
    EXPECT_EQ(run({"keygen", key_file_}), 2);
    EXPECT_EQ(read_bytes(key_file_), pem);

    ASSERT_EQ(run({"hash", path(), "--sha256"}), 0);
    ASSERT_EQ(run({"sign", path(), "--key", key_file_, "--first"}), 0) << err_.str();
    EXPECT_EQ(release(public_key), described(1, std::nullopt));
    EXPECT_FALSE(fs::exists(repository_ / "qiv_start_2.xml.sig"));
    EXPECT_EQ(run({"check", path(), "--public-key", public_key}), 0) << out_.str();
    EXPECT_EQ(out_.str(), "Nie znaleziono problemów.\n");
    // During a rotation: the old and the new key.
    EXPECT_EQ(run({"check", path(), "--public-key", kTestPublicKeyA, "--public-key", public_key}),
              0);
}

// The serial only grows: one more than the folder's release, or as asked; the same serial again
// only for the same files (another key, another expiry).
TEST_F(Signing, SerialGrowsByOneOrAsAskedAndExpiryIsDaysFromNow) {
    const std::string public_key = keygen(key_file_);
    ASSERT_EQ(run({"hash", path(), "--sha256"}), 0);
    ASSERT_EQ(run({"sign", path(), "--key", key_file_, "--first"}), 0);
    ASSERT_EQ(run({"sign", path(), "--key", key_file_}), 0);
    EXPECT_EQ(release(public_key).value_or(core::TRelease{}).serial, 2u);

    const std::int64_t before = repo::now_seconds();
    ASSERT_EQ(run({"sign", path(), "--key", key_file_, "--serial", "7", "--expires", "30"}), 0);
    const auto seventh = release(public_key);
    ASSERT_TRUE(seventh);
    EXPECT_EQ(seventh->serial, 7u);
    EXPECT_GE(*seventh->expires, before + 30 * 86400);
    EXPECT_LE(*seventh->expires, repo::now_seconds() + 30 * 86400);

    write_bytes(dir_.path() / "b.pem", test_key_b().to_pem());
    ASSERT_EQ(run({"sign", path(), "--key", key_file_, "--key", (dir_.path() / "b.pem").string(),
                   "--serial", "7"}),
              0);
    EXPECT_EQ(release(public_key), described(7, std::nullopt));
    EXPECT_EQ(release(kTestPublicKeyB), described(7, std::nullopt));

    // A file that is not a release: its serial is unknown, so it is replaced only as asked.
    write_bytes(release_file_, "nie wydanie\n");
    EXPECT_EQ(run({"sign", path(), "--key", key_file_}), 1);
    EXPECT_NE(err_.str().find("Podaj --serial N"), std::string::npos) << err_.str();
    ASSERT_EQ(run({"sign", path(), "--key", key_file_, "--serial", "9"}), 0);
    EXPECT_EQ(release(public_key), described(9, std::nullopt));
}

// Each refusal leaves the folder's release as it was.
TEST_F(Signing, SignRefusesWhatAStationWouldNotTakeAndWritesNothing) {
    keygen(key_file_);
    struct TCase {
        const char* fault;
        std::function<void()> prepare;
        std::vector<std::string> options;
        int exit_code;
        std::string message;
    };
    const std::vector<TCase> cases = {
        {"an entry without <sha256>", [] {}, {}, 1, "nie ma <sha256>"},
        {"a file changed after hash",
         [&] {
             run({"hash", path(), "--sha256"});
             write("a.txt", "inny\n");
         },
         {},
         1,
         "a plik ma"},
        {"a serial lower than the folder's release",
         [&] {
             run({"hash", path(), "--sha256"});
             run({"sign", path(), "--key", key_file_, "--serial", "5"});
         },
         {"--serial", "4"},
         1,
         "nie przyjmą wydania 4"},
        {"the same serial for other files",
         [&] {
             run({"hash", path(), "--sha256"});
             run({"sign", path(), "--key", key_file_, "--first"});
             write("a.txt", "inny\n");
             run({"hash", path()});
         },
         {"--serial", "1"},
         1,
         "opisuje inne pliki"},
        // A copy of the folder without the servers' release would restart the serials at 1.
        {"no release in the folder, and neither --first nor --serial",
         [&] {
             run({"hash", path(), "--sha256"});
         },
         {},
         1,
         "podaj --first"},
        {"--first beside a release",
         [&] {
             run({"hash", path(), "--sha256"});
             run({"sign", path(), "--key", key_file_, "--first"});
         },
         {"--first"},
         1,
         "tylko dla pierwszego wydania"},
        {"--first with --serial",
         [&] {
             run({"hash", path(), "--sha256"});
         },
         {"--first", "--serial", "3"},
         2,
         "--serial"},
        {"no expiry days", [] {}, {"--expires", "0"}, 2, "od 1 do 3650"},
        {"too many expiry days", [] {}, {"--expires", "3651"}, 2, "od 1 do 3650"},
        {"serial 0", [] {}, {"--serial", "0"}, 2, "liczbę całkowitą od 1"},
        {"a key file that holds no key",
         [&] { write_bytes(dir_.path() / "zly.pem", "-----BEGIN PRIVATE KEY-----\n"); },
         {"--key", (dir_.path() / "zly.pem").string()},
         2,
         "Nie udało się wczytać klucza"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.fault);
        make_repository();
        test.prepare();
        const std::string before = fs::exists(release_file_) ? read_bytes(release_file_) : "";
        std::vector<std::string> arguments = {"sign", path(), "--key", key_file_};
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        EXPECT_EQ(run(arguments), test.exit_code);
        EXPECT_NE(err_.str().find(test.message), std::string::npos) << err_.str();
        EXPECT_EQ(fs::exists(release_file_) ? read_bytes(release_file_) : "", before);
    }
}

// check --public-key names each way in which a workstation with keys refuses the release.
TEST_F(Signing, CheckReportsAMissingStaleExpiredOrBadlySignedRelease) {
    const std::string public_key = keygen(key_file_);
    const auto key = core::TSigningKey::from_pem(read_bytes(key_file_));
    const auto expired = [&] {
        return core::sign_release(described(4, repo::now_seconds() - 60), {&key});
    };
    struct TCase {
        const char* fault;
        bool signed_first;
        std::function<void()> prepare;
        int exit_code;
        std::string finding;
    };
    const std::vector<TCase> cases = {
        {"no release", false, [] {}, 1, "qiv_start_2.release: błąd: brak wydania"},
        {"an entry without <sha256>", false, [] {}, 1, "plik \"a.txt\" nie ma <sha256>"},
        {"a server list changed after signing", true,
         [&] { write("servers.cfg", "http://b.example/\r\n"); }, 1,
         "wydanie 1 nie opisuje bieżącego pliku servers.cfg"},
        {"an expired release", true, [&] { write_bytes(release_file_, expired()); }, 1,
         "wydanie 4 wygasło"},
        {"a release signed by another key", true,
         [&] {
             write_bytes(dir_.path() / "b.pem", test_key_b().to_pem());
             run({"sign", path(), "--key", (dir_.path() / "b.pem").string()});
         },
         1, "wydanie 2 nie ma podpisu, który weryfikuje się"},
        {"not a release", true, [&] { write_bytes(release_file_, "serial 5\n"); }, 1,
         "nie jest wydaniem"},
        {"a detached signature left over", true, [&] { write("servers.cfg.sig", "podpis\n"); }, 0,
         "servers.cfg.sig: ostrzeżenie: podpis w dawnym formacie"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.fault);
        make_repository();
        if (test.signed_first) {
            ASSERT_EQ(run({"hash", path(), "--sha256"}), 0);
            ASSERT_EQ(run({"sign", path(), "--key", key_file_, "--first"}), 0) << err_.str();
        }
        test.prepare();
        EXPECT_EQ(run({"check", path(), "--public-key", public_key}), test.exit_code);
        EXPECT_NE(out_.str().find(test.finding), std::string::npos) << out_.str();
    }
    // Without a key the release is not looked at.
    make_repository();
    EXPECT_EQ(run({"check", path()}), 0) << out_.str();
    EXPECT_EQ(run({"check", path(), "--public-key", "bm90IGEga2V5"}), 2);
}

TEST_F(Signing, HashAddsSha256OnRequestAndKeepsItCurrentAfterwards) {
    ASSERT_EQ(run({"hash", path(), "--sha256"}), 0) << err_.str();
    auto files =
        core::TConfigProd::from_document(read("qiv_start_2.xml"), 65001)->get_default_files();
    EXPECT_EQ(files.at(0)->get_sha256(), sha256sum_of(repository_ / "a.txt"));
    EXPECT_EQ(read("qiv_start_2.xml").find("<sha256>", read("qiv_start_2.xml").find("<hash>") + 1),
              read("qiv_start_2.xml").rfind("<sha256>"));  // one, in the file entry only

    // Written in lower case by hand: the same digest, left as it is.
    std::string text = read("qiv_start_2.xml");
    const std::string upper = sha256sum_of(repository_ / "a.txt");
    std::string lower = upper;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    text.replace(text.find(upper), upper.size(), lower);
    write("qiv_start_2.xml", text);
    ASSERT_EQ(run({"hash", path()}), 0);
    EXPECT_EQ(read("qiv_start_2.xml"), text);

    // A changed file: a plain hash refreshes the SHA-256 that is there.
    write("a.txt", "nowa treść\n");
    ASSERT_EQ(run({"hash", path()}), 0);
    EXPECT_NE(out_.str().find("a.txt (plik wspólny) (SHA-256): " + lower), std::string::npos)
        << out_.str();
    files = core::TConfigProd::from_document(read("qiv_start_2.xml"), 65001)->get_default_files();
    EXPECT_EQ(files.at(0)->get_sha256(), sha256sum_of(repository_ / "a.txt"));
    EXPECT_EQ(files.at(0)->get_hash(), md5sum_of(repository_ / "a.txt"));
}

}  // namespace
}  // namespace qiv_start::test
