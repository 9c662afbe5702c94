// The updater: minisign checks against signatures made by the minisign tool
// (tests/native/fixtures/minisign: key pairs "a" and "b" from `minisign -G -W`, package.bin
// signed with key a prehashed and legacy (-l), with key b, and with comments lacking or
// naming another version), and the check / download / install operations against a
// loopback server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>

#include "fakes.hpp"
#include "files/downloads.hpp"
#include "framework/http.hpp"
#include "framework/minisign.hpp"
#include "framework/updater.hpp"
#include "loopback_http.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace norva;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The source folder is fixed when the tests are built. A missing file is not reported here: it
// reads as empty text, and the failure shows up later, where a key or signature is parsed.
std::string fixture(const std::string& name)
{
    return test::read_all(std::string(NORVA_SOURCE_DIR) + "/tests/native/fixtures/minisign/" + name);
}

// The length macro counts a terminating NUL. Three bytes, for example, need 4 characters plus 1,
// so the buffer is 5 long and the result is cut back to 4.
std::string b64(std::string_view bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// Decoded bytes are fewer than the characters they came from, so a buffer as long as the text is
// enough. The decoder's verdict is not looked at, so the text has to be well-formed base64.
std::string unb64(std::string_view text)
{
    std::string out(text.size(), '\0');
    size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                      &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(length);
    return out;
}

// A newline at the end adds no empty last line: "a\nb\n" gives "a" and "b". This keeps the line
// numbers of a signature file fixed for the tests that edit single lines.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        // Without a final newline, the substr above took the rest of the text, since a count that
        // is too large is cut at the end.
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return lines;
}

// Ends each line with a newline, which makes it the reverse of lines_of for text that closes with
// one.
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// The whole public key file, comment line included, wrapped once more in base64. This is the form
// the updater's settings hold.
const std::string key_a = b64(fixture("a.pub"));
const std::string package = fixture("package.bin");

}  // namespace

TEST(Minisign, SignaturesFromTheToolAndTheirForgeries)
{
    auto key = fw::parse_minisign_key(key_a);
    ASSERT_TRUE(key);
    const auto prehashed = lines_of(fixture("prehashed.minisig"));
    const auto legacy = lines_of(fixture("legacy.minisig"));

    // The first two decoded bytes name the algorithm: "Ed" for a signature over the file itself,
    // "ED" for one over its hash. Only these are exchanged, so the signature bytes stay genuine.
    // The lines come in by value and the caller's copy is untouched.
    auto with_algorithm = [](std::vector<std::string> lines, const char* alg) {
        std::string raw = unb64(lines[1]);
        raw.replace(0, 2, alg);
        lines[1] = b64(raw);
        return lines;
    };
    auto edited_comment = prehashed;
    // Differs from the signed comment in the version alone, 9.9.10 for 9.9.9. The package
    // signature still matches, so the refusal has to come from the global signature.
    edited_comment[2] = "trusted comment: timestamp:1700000000\tfile:package.bin\tversion:9.9.10";
    auto truncated = prehashed;
    // Four characters are one base64 group, so the rest still decodes. It is just too short: 72
    // bytes are left of 74, which are 2 for the algorithm, 8 for the key id and 64 for the
    // signature.
    truncated[1] = truncated[1].substr(0, truncated[1].size() - 4);
    auto swapped_global = prehashed;
    // A genuine global signature made with the same key, but over another signature and comment.
    swapped_global[3] = lines_of(fixture("old_version.minisig"))[3];
    std::string flipped = package;
    // Flips a single bit of the sixth byte and keeps the length.
    flipped[5] ^= 0x01;

    struct Case {
        const char* name;
        std::string signature;
        std::string message;
        bool valid;
    };
    // Two genuine forms come first, then changes to one part at a time, so that each check has a
    // case that fails because of it. The relabelled legacy signature covers the message, not its
    // hash, and therefore cannot pass as "ED".
    const std::vector<Case> cases = {
        {"prehashed", joined(prehashed), package, true},
        {"legacy", joined(legacy), package, true},
        {"prehashed, a flipped byte", joined(prehashed), flipped, false},
        {"legacy, a flipped byte", joined(legacy), flipped, false},
        {"another key", fixture("other_key.minisig"), package, false},
        {"edited trusted comment", joined(edited_comment), package, false},
        {"algorithm Ex", joined(with_algorithm(prehashed, "Ex")), package, false},
        {"legacy relabelled as prehashed", joined(with_algorithm(legacy, "ED")), package, false},
        {"truncated base64", joined(truncated), package, false},
        {"global signature of another file", joined(swapped_global), package, false},
        {"not a signature file", "hello\n", package, false},
    };
    for (const auto& c : cases) {
        auto verified = fw::minisign_verify(*key, b64(c.signature), c.message);
        EXPECT_EQ(verified.ok(), c.valid) << c.name << (verified ? "" : ": " + verified.error());
    }

    // The prehashed form accepts the hash computed while streaming.
    fw::MinisignHasher hasher;
    // The cut after ten bytes shows that the hash depends on the bytes and not on how they are
    // split, as a download delivers them in pieces.
    hasher.update(package.substr(0, 10));
    hasher.update(package.substr(10));
    auto hash = hasher.finish();
    // The message is left empty, so this can pass only if the given hash is used in its place.
    auto streamed = fw::minisign_verify(*key, b64(joined(prehashed)), "", &hash);
    ASSERT_TRUE(streamed);
    // A successful check returns the trusted comment without its "trusted comment: " label.
    EXPECT_EQ(*streamed, "timestamp:1700000000\tfile:package.bin\tversion:9.9.9");
}

TEST(Minisign, TrustedCommentMustNameTheVersion)
{
    auto key = fw::parse_minisign_key(key_a);
    ASSERT_TRUE(key);
    // The check of the signature and the check of the version are separate steps. A caller who
    // leaves out the second would accept any package signed with the key, older ones too.
    auto none = fw::minisign_verify(*key, b64(fixture("no_version.minisig")), package);
    ASSERT_TRUE(none);  // a valid signature...
    EXPECT_FALSE(fw::trusted_comment_names_version(*none, "9.9.9"));  // ...that names no version
    struct Case {
        const char* comment;
        const char* version;
        bool names;
    };
    // The field has to start at the beginning or after a separator and its value has to match to
    // the end: "9.9.90" does not pass for "9.9.9", nor "xversion:" for "version:". An empty
    // version matches nothing, even when the comment's field is empty as well.
    for (const Case& c : std::vector<Case>{
             {"version:9.9.9", "9.9.9", true},
             {"timestamp:1\tfile:x\tversion:9.9.9", "9.9.9", true},
             {"version:9.9.9 extra", "9.9.9", true},
             {"version:9.9.90", "9.9.9", false},
             {"xversion:9.9.9", "9.9.9", false},
             {"version:9.9.8", "9.9.9", false},
             {"version:", "", false},
         })
        EXPECT_EQ(fw::trusted_comment_names_version(c.comment, c.version), c.names) << c.comment;
}

TEST(Minisign, MalformedKeysNeverVerify)
{
    // The decoded key is 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key.
    std::string raw = unb64(lines_of(fixture("a.pub"))[1]);
    std::string wrong_alg = raw;
    wrong_alg[1] = 'x';
    // The cases reach different steps of the parsing: text that is not base64, a key line that is
    // too short, 41 bytes instead of 42, an unknown algorithm, and a key file cut off near its
    // end.
    for (const std::string& bad : {std::string(), std::string("!!!"), b64("untrusted comment: x\nshort\n"),
                                   b64(raw.substr(0, 41)), b64(wrong_alg), key_a.substr(0, key_a.size() - 8)})
        EXPECT_FALSE(fw::parse_minisign_key(bad)) << bad;
    // The key line alone is accepted as well as the whole file.
    EXPECT_TRUE(fw::parse_minisign_key(lines_of(fixture("a.pub"))[1]));
}

TEST(SemVer, OrderAndValidity)
{
    // Both texts must be valid versions, because the parse results are dereferenced unchecked.
    auto cmp = [](const char* a, const char* b) {
        return fw::compare_semver(*fw::parse_semver(a), *fw::parse_semver(b));
    };
    EXPECT_EQ(cmp("0.7.21", "v0.7.21"), 0);
    // Parts are compared as numbers, 3 below 21. Compared as text, "21" would come before "3" and
    // an older version would pass for newer.
    EXPECT_LT(cmp("0.7.3", "0.7.21"), 0);
    EXPECT_GT(cmp("1.0.0", "1.0.0-rc.1"), 0);
    // When all shared parts are equal, the version with more pre-release parts is the higher.
    EXPECT_LT(cmp("1.0.0-alpha", "1.0.0-alpha.1"), 0);
    EXPECT_LT(cmp("1.0.0-alpha.2", "1.0.0-alpha.10"), 0);
    // A numeric pre-release part ranks below one with letters, whatever its value.
    EXPECT_LT(cmp("1.0.0-9", "1.0.0-alpha"), 0);
    EXPECT_EQ(cmp("1.0.0+build.5", "1.0.0"), 0);
    // Besides the wrong number of parts, leading zeros are refused, both in the main numbers and
    // in a numeric pre-release part.
    for (const char* bad : {"latest", "", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1..0", "v", "1.0.x"})
        EXPECT_FALSE(fw::parse_semver(bad)) << bad;
}

TEST(UrlPolicy, HttpsAlwaysPlainHttpOnlyToLoopbackWhenAllowed)
{
    struct Case {
        const char* url;
        bool allow_loopback;
        bool permitted;
    };
    // Plain http needs both the setting and a loopback host. The host is compared whole, so
    // "127.0.0.1.example.org" is an ordinary name and is refused. The setting opens no other
    // scheme, as the ftp case shows.
    for (const Case& c : std::vector<Case>{
             {"https://norva.example.org/updates/latest.json", false, true},
             {"http://norva.example.org/updates/latest.json", false, false},
             {"http://norva.example.org/updates/latest.json", true, false},
             {"http://127.0.0.1:8080/latest.json", false, false},
             {"http://127.0.0.1:8080/latest.json", true, true},
             {"http://localhost/latest.json", true, true},
             {"http://[::1]:9/latest.json", true, true},
             {"http://127.0.0.1.example.org/x", true, false},
             {"ftp://127.0.0.1/x", true, false},
             {"not a url", true, false},
         })
        EXPECT_EQ(fw::url_permitted(c.url, c.allow_loopback), c.permitted) << c.url << " " << c.allow_loopback;
}

// ---- against a loopback server ---------------------------------------------------------

class Updater : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.endpoint = server.base() + "updates/latest.json";
        settings.pubkey = key_a;
        settings.current_version = "0.7.21";
        settings.install_mode = "passive";
        // The loopback server speaks plain http, so without this setting the requests below would
        // be refused before they were sent.
        settings.allow_loopback_http = true;
        settings.check_timeout = std::chrono::milliseconds(3000);
        settings.download_timeout = std::chrono::milliseconds(3000);
        server.route("/pkg/norva-9.9.9.bin", {200, package});
        // Sends the package without announcing its length, so a size limit can take effect only
        // while the bytes come in.
        server.route("/pkg/no-length.bin", {.status = 200, .body = package, .no_length = true});
        // The last flag makes the server break off before the whole package is sent.
        server.route("/pkg/short.bin", {200, package, "", false, true});
        server.route("/pkg/error.bin", {500, "boom"});
    }

    // Publishes a manifest for linux-x86_64 alone. A further call replaces the one before it,
    // which lets a test step through several versions or packages. The defaults describe a genuine
    // package.
    void manifest(const std::string& version, const std::string& path = "pkg/norva-9.9.9.bin",
                  const std::string& signature_file = "prehashed.minisig")
    {
        // The signature travels as base64 of the whole signature file, not just of its signature
        // line.
        Json platforms = {{"linux-x86_64", {{"url", server.base() + path}, {"signature", b64(fixture(signature_file))}}}};
        Json doc = {{"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-12-01T00:00:00Z"}, {"platforms", platforms}};
        server.route("/updates/latest.json", {200, doc.dump()});
    }

    // Builds an offer directly, without a check, for tests of the download alone. The version
    // stays 9.9.9, the one the trusted comment must name.
    fw::UpdateOffer offer(const std::string& path, const std::string& signature_file = "prehashed.minisig")
    {
        fw::UpdateOffer o;
        o.version = "9.9.9";
        o.url = server.base() + path;
        o.signature = b64(fixture(signature_file));
        return o;
    }

    test::LoopbackHttp server;
    fw::UpdaterSettings settings;
};

TEST_F(Updater, OffersOnlyAStrictlyNewerVersion)
{
    // The same version, an older one with a leading "v", and 0.7.3, which looks newer than 0.7.21
    // only when compared as text.
    for (const char* version : {"0.7.21", "v0.7.20", "0.7.3"}) {
        manifest(version);
        auto checked = fw::check_for_update(settings);
        ASSERT_TRUE(checked) << version << ": " << checked.error();
        // The outer result says that the check worked, the inner one is empty because there is
        // nothing to offer.
        EXPECT_FALSE(*checked) << version;
    }
    manifest("v9.9.9");
    auto found = fw::check_for_update(settings);
    ASSERT_TRUE(found && *found);
    // The offer carries the version without its "v", while the raw manifest keeps the text as
    // published.
    EXPECT_EQ((*found)->version, "9.9.9");
    EXPECT_EQ((*found)->current_version, "0.7.21");
    EXPECT_EQ((*found)->notes, "Fixes");
    EXPECT_EQ((*found)->pub_date, "2026-12-01T00:00:00Z");
    EXPECT_EQ((*found)->raw["version"], "v9.9.9");
}

TEST_F(Updater, CheckRejectsWhatItCannotRead)
{
    manifest("latest");
    EXPECT_THAT(fw::check_for_update(settings).error(), HasSubstr("latest"));

    server.route("/updates/latest.json", {200, R"({"version":"9.9.9","platforms":{"windows-x86_64":{}}})"});
    // The manifest is well-formed but has no entry for this platform, and the message names the
    // one that was looked for.
    EXPECT_THAT(fw::check_for_update(settings).error(), HasSubstr("linux-x86_64"));
    server.route("/updates/latest.json", {200, "{not json"});
    EXPECT_FALSE(fw::check_for_update(settings));
    // The body is valid JSON, so the refusal rests on the status alone.
    server.route("/updates/latest.json", {500, "{}"});
    EXPECT_THAT(fw::check_for_update(settings).error(), StartsWith("网络错误: "));

    // Plain http to a host that is not loopback is refused without a request.
    settings.endpoint = "http://norva.example.org/updates/latest.json";
    EXPECT_THAT(fw::check_for_update(settings).error(), HasSubstr("https"));
    // ... and so is a redirect there.
    settings.endpoint = server.base() + "updates/moved.json";
    server.route("/updates/moved.json", {302, "", "http://norva.example.org/updates/latest.json"});
    // The address is judged again at each redirect. A check of the first address alone would let a
    // permitted server lead the request to one that is not.
    EXPECT_THAT(fw::check_for_update(settings).error(), HasSubstr("redirect refused"));
}

TEST_F(Updater, DownloadReportsEventsInOrderWithOrWithoutALength)
{
    for (const char* path : {"pkg/norva-9.9.9.bin", "pkg/no-length.bin"}) {
        std::vector<Json> events;
        auto bytes = fw::download_update(offer(path), settings, [&](const Json& e) { events.push_back(e); });
        ASSERT_TRUE(bytes) << path << ": " << bytes.error();
        EXPECT_EQ(*bytes, package);
        // One Started, at least one Progress and one Finished. The loop below relies on the first
        // and last being there.
        ASSERT_GE(events.size(), 3u) << path;
        EXPECT_EQ(events.front()["event"], "Started");
        bool with_length = std::string(path).find("no-length") == std::string::npos;
        // Without an announced length the field is null and not 0, so a page can tell an unknown
        // size from an empty package.
        EXPECT_EQ(events.front()["data"]["contentLength"], with_length ? Json(package.size()) : Json(nullptr)) << path;
        EXPECT_EQ(events.back(), Json({{"event", "Finished"}}));
        size_t received = 0;
        // Leaves out the first and last events. How many chunks arrive depends on the network, so
        // just their sum is compared.
        for (size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i]["event"], "Progress");
            received += events[i]["data"]["chunkLength"].get<size_t>();
        }
        EXPECT_EQ(received, package.size()) << path;
    }
    // The legacy form verifies too.
    EXPECT_TRUE(fw::download_update(offer("pkg/norva-9.9.9.bin", "legacy.minisig"), settings, [](const Json&) {}));
}

TEST_F(Updater, DownloadRejections)
{
    // The cap and the key are set for each case, and the message is compared as a prefix, since
    // some errors go on with details.
    struct Case {
        const char* name;
        fw::UpdateOffer offer;
        uint64_t cap;
        std::string pubkey;
        std::string message;
    };
    std::string malformed_key = key_a.substr(0, 40);
    // The third case has a valid signature from the right key, but its comment names another
    // version than the 9.9.9 on offer. The caps are 1,048,576 bytes, which leaves room for the
    // package, or 10, which does not: the limit holds for an announced length and for one counted
    // on arrival.
    const std::vector<Case> cases = {
        {"another key", offer("pkg/norva-9.9.9.bin", "other_key.minisig"), 1 << 20, key_a, "签名校验失败"},
        {"no version in the comment", offer("pkg/norva-9.9.9.bin", "no_version.minisig"), 1 << 20, key_a, "签名校验失败"},
        {"an older signed package", offer("pkg/norva-9.9.9.bin", "old_version.minisig"), 1 << 20, key_a, "签名校验失败"},
        {"malformed configured key", offer("pkg/norva-9.9.9.bin"), 1 << 20, malformed_key, "签名校验失败"},
        {"truncated body", offer("pkg/short.bin"), 1 << 20, key_a, "下载不完整"},
        {"server error", offer("pkg/error.bin"), 1 << 20, key_a, "网络错误: "},
        {"over the cap (announced)", offer("pkg/norva-9.9.9.bin"), 10, key_a, "更新包过大"},
        {"over the cap (no length)", offer("pkg/no-length.bin"), 10, key_a, "更新包过大"},
    };
    for (const auto& c : cases) {
        settings.max_package_bytes = c.cap;
        settings.pubkey = c.pubkey;
        std::vector<std::string> kinds;
        auto bytes = fw::download_update(c.offer, settings, [&](const Json& e) { kinds.push_back(e["event"]); });
        ASSERT_FALSE(bytes) << c.name;
        EXPECT_THAT(bytes.error(), StartsWith(c.message)) << c.name;
    }
}

// The service as the pages use it: handles of the calling window, the event channel, and the
// install that starts the verified package and ends the process.
class UpdaterServiceTest : public Updater {
protected:
    void SetUp() override
    {
        // Fills the settings first, because the service is built with them two lines further down.
        Updater::SetUp();
        window = &app.add_window("main");
        service = std::make_unique<fw::UpdaterService>(settings, app, runtime, resources, children, temp.path());
    }

    // Sends one request as the given window and plays the main loop until the answer comes, so a
    // test can read like a plain call. The responder refers to local variables, which is sound
    // because the function stays until the outcome has been set.
    Result<Json> call(const std::string& label, const std::string& operation, Json args)
    {
        std::optional<Result<Json>> outcome;
        // The answer may come from a worker thread while this one looks at the outcome.
        std::mutex mutex;
        auto responder = std::make_shared<fw::Responder>([&](Result<Json> r) {
            std::lock_guard lock(mutex);
            outcome.emplace(std::move(r));
        });
        service->handle({label, operation, std::move(args), responder});
        for (;;) {
            // Must run before the lock is taken: the drain can call the responder on this very
            // thread, and that locks the same mutex.
            app.drain();
            std::lock_guard lock(mutex);
            if (outcome)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Runs what was queued along with the answer, so that tests see those effects as soon as
        // the call returns.
        app.drain();
        return std::move(*outcome);
    }

    // Lists the top level only, which is enough to tell whether a package has been written at all.
    std::vector<std::string> temp_entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    test::FakeAppHandle app;
    test::FakeWindow* window = nullptr;
    fw::Runtime runtime;
    fw::ResourceTable resources;
    test::FakeChildProcesses children;
    test::TempDir temp;
    // Declared last and so destroyed first, while the app, runtime, handles and folder it was
    // built with still exist.
    std::unique_ptr<fw::UpdaterService> service;
};

TEST_F(UpdaterServiceTest, CheckDownloadInstall)
{
    manifest("9.9.9");
    auto checked = call("main", "check", Json::object());
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ((*checked)["version"], "9.9.9");
    EXPECT_EQ((*checked)["currentVersion"], "0.7.21");
    EXPECT_EQ((*checked)["body"], "Fixes");
    EXPECT_EQ((*checked)["date"], "2026-12-01T00:00:00Z");
    EXPECT_EQ((*checked)["rawJson"]["notes"], "Fixes");
    // The handle by which the later calls name this update. It belongs to the window that asked.
    uint32_t rid = (*checked)["rid"];

    // Another window cannot use this window's handle.
    app.add_window("main-2");
    EXPECT_FALSE(call("main-2", "download", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}}));

    // The same handle still works for its own window after the refused attempt. The result is a
    // second handle, standing for the verified bytes.
    auto bytes_rid = call("main", "download", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
    ASSERT_TRUE(bytes_rid) << bytes_rid.error();
    // The events reached the calling window's channel, in order.
    std::vector<std::string> scripts;
    // The window's record also holds other calls, so only scripts that address channel 7, the
    // number given in "onEvent", are kept.
    for (const auto& s : window->calls)
        if (s.rfind("eval:", 0) == 0 && s.find(".channel(7, ") != std::string::npos)
            scripts.push_back(s);
    ASSERT_GE(scripts.size(), 3u);
    // Each message travels as JSON text (a string literal).
    EXPECT_THAT(scripts.front(), HasSubstr(R"(.channel(7, "{\"event\":\"Started\",)"));
    EXPECT_THAT(scripts.back(), HasSubstr(R"(.channel(7, "{\"event\":\"Finished\"}"))"));
    EXPECT_TRUE(temp_entries().empty());  // nothing written before install

    // The update's handle in the place of the package's. Handles have kinds, and one of the wrong
    // kind must not start anything.
    EXPECT_FALSE(call("main", "install", {{"updateRid", rid}, {"bytesRid", rid}}));  // not a package handle
    EXPECT_TRUE(children.detached.empty());
    auto installed = call("main", "install", {{"updateRid", rid}, {"bytesRid", *bytes_rid}});
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_EQ(children.detached.size(), 1u);
    const auto& started = children.detached[0];
    // Follows from the install mode "passive" in the settings.
    EXPECT_THAT(started.args, ElementsAre("--passive"));
    EXPECT_EQ(test::read_all(started.program), package);
    struct stat file{}, folder{};
    ASSERT_EQ(::stat(started.program.c_str(), &file), 0);
    ASSERT_EQ(::stat(fs::path(started.program).parent_path().c_str(), &folder), 0);
    // The mask removes the file type bits. With 0700 on both file and folder, no other user can
    // read or exchange the package between its being written and started.
    EXPECT_EQ(file.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // The same file name as at the end of the package's address.
    EXPECT_EQ(fs::path(started.program).filename(), "norva-9.9.9.bin");
    EXPECT_THAT(app.exit_requests, ElementsAre(0));
}

TEST_F(UpdaterServiceTest, ARefusedPackageIsNeitherWrittenNorStarted)
{
    // Neither a body that breaks off nor an error status may leave a handle to install from.
    for (const char* path : {"pkg/short.bin", "pkg/error.bin"}) {
        manifest("9.9.9", path);
        auto checked = call("main", "check", Json::object());
        ASSERT_TRUE(checked);
        uint32_t rid = (*checked)["rid"];
        EXPECT_FALSE(call("main", "download", {{"rid", rid}, {"onEvent", "__CHANNEL__:1"}})) << path;
    }
    // The body now arrives whole and the manifest is in order. Just the signature is from another
    // key.
    manifest("9.9.9", "pkg/norva-9.9.9.bin", "other_key.minisig");
    auto checked = call("main", "check", Json::object());
    uint32_t rid = (*checked)["rid"];
    auto refused = call("main", "download", {{"rid", rid}, {"onEvent", "__CHANNEL__:1"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "签名校验失败");
    // The number after the update's own handle, where a stored package could have been expected.
    // Nothing may be found there.
    EXPECT_FALSE(call("main", "install", {{"updateRid", rid}, {"bytesRid", rid + 1}}));
    EXPECT_TRUE(temp_entries().empty());
    EXPECT_TRUE(children.detached.empty());
    EXPECT_TRUE(app.exit_requests.empty());
    // A window's handles go when the window goes.
    resources.close_window("main");
    EXPECT_EQ(resources.count("main"), 0u);
}

// ---- download_file with a signature ------------------------------------------------------

TEST_F(Updater, DownloadFileKeepsTheOlderFileWhenTheSignatureFails)
{
    test::TempDir dir;
    test::FakeEnvironment env;
    files::SaveFolderFacts facts{std::nullopt, env, 1};
    files::DownloadSources sources;
    sources.maker_prefix = server.base();
    sources.file_timeout = std::chrono::milliseconds(3000);
    sources.pubkey = key_a;
    const std::string url = server.base() + "pkg/norva-9.9.9.bin";
    // An older file under the name the download will use, so a refused download that overwrote it
    // would be noticed.
    const std::string target = dir.write("norva-9.9.9.bin", "older build");

    // A signature that is given but empty is refused like a wrong one. Leaving the argument out,
    // as the calls at the end do, is what asks for no check.
    for (const std::string& signature : {b64(fixture("other_key.minisig")), std::string(), std::string("%%%")}) {
        auto refused = files::download_file(url, dir.path(), sources, facts, signature);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "下载失败: 签名校验失败");
        EXPECT_EQ(test::read_all(target), "older build");
        // Counts the folder's entries: the older file alone, with no partial download left beside
        // it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
    // Passes the expected version as well, which the signed comment names, and this time the older
    // file is replaced.
    auto saved = files::download_file(url, dir.path(), sources, facts, b64(fixture("legacy.minisig")), std::string("9.9.9"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(test::read_all(target), package);

    // Redirects are followed only while they stay on the maker's server.
    server.route("/pkg/away.bin", {302, "", "http://localhost:1/pkg/norva-9.9.9.bin"});
    server.route("/pkg/along.bin", {302, "", server.base() + "pkg/norva-9.9.9.bin"});
    auto away = files::download_file(server.base() + "pkg/away.bin", dir.path(), sources, facts);
    ASSERT_FALSE(away);
    EXPECT_THAT(away.error(), HasSubstr("redirect refused"));
    EXPECT_TRUE(files::download_file(server.base() + "pkg/along.bin", dir.path(), sources, facts));
}
