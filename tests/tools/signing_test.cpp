// qiv_repo keygen, sign, check --public-key and hash --sha256 on real repository folders.
#include "core/config/config_prod.h"
#include "core/support/signature.h"
#include "repository_fixture.h"
#include "support/md5sum.h"
#include "support/test_keys.h"

namespace qiv_start::test {
namespace {

namespace fs = std::filesystem;

class Signing : public RepositoryTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(run({"new", path(), "--server", "http://a.example/"}), 0);
        write_bytes(dir_.path() / "launcher", "program");
        write("a.txt", "plik\n");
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

    std::string key_file_ = (dir_.path() / "klucz.pem").string();
};

TEST_F(Signing, KeygenSignAndCheckMakeARepositoryThatASignedLauncherTakes) {
    const std::string public_key = keygen(key_file_);
    EXPECT_EQ(core::decode_base64(public_key).value_or("").size(), 32u) << out_.str();
    EXPECT_EQ(fs::status(key_file_).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string pem = read_bytes(key_file_);
    EXPECT_EQ(run({"keygen", key_file_}), 2);
    EXPECT_EQ(read_bytes(key_file_), pem);

    ASSERT_EQ(run({"sign", path(), "--key", key_file_}), 0) << err_.str();
    for (const char* name : {"qiv_start_2.xml", "servers.cfg"}) {
        EXPECT_TRUE(core::is_signed_by(read(name), read(std::string(name) + ".sig"), {public_key}))
            << name;
    }
    EXPECT_EQ(run({"check", path(), "--public-key", public_key}), 0) << out_.str();
    EXPECT_NE(out_.str().find("Nie znaleziono problemów."), std::string::npos) << out_.str();
    // During a rotation: the old and the new key.
    EXPECT_EQ(run({"check", path(), "--public-key", kTestPublicKeyA, "--public-key", public_key}),
              0);
}

TEST_F(Signing, CheckReportsMissingAndStaleSignaturesAndBadKeys) {
    const std::string public_key = keygen(key_file_);
    ASSERT_EQ(run({"sign", path(), "--key", key_file_}), 0);
    write("a.txt", "zmieniony plik\n");
    ASSERT_EQ(run({"hash", path()}), 0);  // the document changed after signing
    fs::remove(repository_ / "servers.cfg.sig");

    EXPECT_EQ(run({"check", path(), "--public-key", public_key}), 1);
    EXPECT_NE(out_.str().find("qiv_start_2.xml: błąd: podpis qiv_start_2.xml.sig nie zgadza się"),
              std::string::npos)
        << out_.str();
    EXPECT_NE(out_.str().find("servers.cfg: błąd: brak podpisu servers.cfg.sig"),
              std::string::npos);
    EXPECT_NE(out_.str().find("Błędy: 2, ostrzeżenia: 0."), std::string::npos);
    // Without a key the signatures are not looked at.
    EXPECT_EQ(run({"check", path()}), 0) << out_.str();

    // Signed again, with a key that is not the trusted one.
    ASSERT_EQ(run({"sign", path(), "--key", key_file_}), 0);
    EXPECT_EQ(run({"check", path(), "--public-key", kTestPublicKeyB}), 1);

    EXPECT_EQ(run({"check", path(), "--public-key", "bm90IGEga2V5"}), 2);
    write("nie-klucz.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    const std::string signature = read("servers.cfg.sig");
    EXPECT_EQ(run({"sign", path(), "--key", (repository_ / "nie-klucz.pem").string()}), 2);
    EXPECT_EQ(run({"sign", path(), "--key", (dir_.path() / "brak.pem").string()}), 2);
    EXPECT_EQ(read("servers.cfg.sig"), signature);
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
