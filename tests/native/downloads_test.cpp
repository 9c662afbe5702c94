// Downloads against a server on the loopback address; the trusted prefixes point at it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "files/base64.hpp"
#include "files/downloads.hpp"
#include "loopback_http.hpp"
#include "platform_fakes.hpp"

namespace fs = std::filesystem;
using namespace norva;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The digest below covers these 21 bytes, the final newline included, so a change here needs a new
// digest there.
const std::string script = "window.mermaid = {};\n";
// SHA-256 of `script`, computed outside this program.
const std::string script_sha256 = "6de7db2ce8ee628c2fab780620320bb6dfba2711d6e9efe8419bcc8ff3dcaf18";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a test that must tell missing from empty checks existence as well.
std::string read_all(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted because a directory is listed in no fixed order. The iterator throws when the folder does
// not exist, so an "is empty" check made through this helper also requires the folder to be there.
std::vector<std::string> folder_names(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest builds a new fixture object for each test, so a test may change sources, env, assets
// or the routes without affecting the next one. Only the disk, the working directory and stderr
// are shared, which is why SetUp and TearDown both clear root.
class Downloads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time apart. Tests in one process
        // reuse the same path, so whatever an earlier one left is removed first.
        root = fs::temp_directory_path() / ("norva-downloads-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        // Only named here, not created: several tests check that a refused or read-only call
        // leaves it absent.
        app_data = root / "appdata";
        // The base ends in "/", so paths are appended to it without a leading slash while routes
        // are registered with one.
        sources.maker_prefix = server.base();
        sources.mermaid_prefixes = {server.base(), server.base() + "mirror/"};
        // Only the digest of `script` is pinned, so any other body served for a script must be
        // refused.
        sources.mermaid_sha256 = {script_sha256};
        // Lower than the 9.9.9 of the signed package, so the version check passes until a test
        // raises this value.
        sources.running_version = "1.0.0";
        // Short limits keep the stalled request's test quick; they are still far above what a
        // loopback reply takes.
        sources.mermaid_timeout = std::chrono::milliseconds(1500);
        sources.file_timeout = std::chrono::milliseconds(1500);
        // Routes are matched by path below the base. Both mermaid routes serve the pinned content,
        // so a download from either can succeed, while other.js arrives intact and fails only on
        // its digest.
        server.route("/lib/mermaid.min.js", {200, script});
        server.route("/mirror/mermaid.min.js/", {200, script});
        server.route("/lib/other.js", {200, "alert(1)"});
        server.route("/stall.js", {.stall = true});
        // This reply breaks off inside the body. FailedRequestsWriteNothing expects it to be
        // reported as a read failure, unlike the cases around it, which fail as requests.
        server.route("/short.js", {200, script, "", false, true});
        // The redirect leads to the pinned script, so if it were followed the download would
        // succeed. A failure therefore comes from the redirect itself and not from the content.
        server.route("/to-http.js", {302, "", server.base() + "lib/mermaid.min.js"});
        server.route("/files/update.bin", {200, "new version bytes"});
        server.route("/files/short.bin", {200, "partial", "", false, true});
    }
    void TearDown() override { fs::remove_all(root); }

    // Built anew for each call, so changes a test makes to env.vars beforehand count. Passing {}
    // or nullopt means that no executable folder is known. 77 is the same number
    // CanWriteDirProbesFoldersOnly passes to can_write_dir, where it ends the probe file's name.
    files::SaveFolderFacts facts(std::optional<fs::path> exe_dir) { return {std::move(exe_dir), env, 77}; }

    test::LoopbackHttp server;
    fs::path root, app_data;
    files::DownloadSources sources;
    fw::AssetScope assets;
    test::FakeEnvironment env;
};

TEST_F(Downloads, AcceptsOnlyAddressesBeginningWithATrustedPrefix)
{
    std::string upper = server.base();
    // Only the four letters of the scheme change. A URL parser would treat the result as the same
    // address, but the prefix is compared letter by letter.
    std::transform(upper.begin(), upper.begin() + 4, upper.begin(), ::toupper);  // "HTTP://..."
    // The second address names the same machine by another host name. The third is the base
    // without its final "/", one character shorter than the prefix, so it cannot begin with it.
    for (const std::string& url : std::vector<std::string>{upper + "lib/mermaid.min.js",
                                                           "http://localhost/lib/mermaid.min.js",
                                                           server.base().substr(0, server.base().size() - 1)}) {
        auto refused = files::download_mermaid(url, app_data, sources, assets);
        ASSERT_FALSE(refused) << url;
        EXPECT_EQ(refused.error(), "下载源不受信任");
    }
    // The address is checked before any folder is made, so even the application-data folder is
    // still missing after three refusals.
    EXPECT_FALSE(fs::exists(app_data));

    // download_file accepts the maker's prefix only (exact case), not a mirror's.
    auto upper_refused = files::download_file(upper + "files/update.bin", root.string(), sources, facts({}));
    ASSERT_FALSE(upper_refused);
    EXPECT_EQ(upper_refused.error(), "下载源不受信任（必须以 " + server.base() + " 开头）");
    // The copy still lists the mirror among mermaid_prefixes; only the maker's prefix moves to
    // "maker/". An address good enough for download_mermaid is thus refused by download_file, and
    // the message names the one prefix it accepts.
    files::DownloadSources mirror_only = sources;
    mirror_only.maker_prefix = server.base() + "maker/";
    auto refused = files::download_file(server.base() + "mirror/mermaid.min.js/", root.string(), mirror_only, facts({}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "下载源不受信任（必须以 " + server.base() + "maker/ 开头）");
}

TEST_F(Downloads, SavesThePinnedScriptLogsItsDigestAndAdmitsIt)
{
    ::testing::internal::CaptureStderr();
    auto saved = files::download_mermaid(server.base() + "lib/mermaid.min.js", app_data, sources, assets);
    // The capture ends before the first assertion. An ASSERT that returned earlier would leave it
    // open, and GoogleTest aborts when a second capture starts.
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved) << saved.error();
    fs::path target = app_data / "mermaid" / "mermaid.min.js";
    EXPECT_EQ(*saved, target.string());
    EXPECT_EQ(read_all(target), script);
    EXPECT_TRUE(assets.is_allowed(target.string()));
    // The whole log is compared, so the order counts: the two folders first, then the finished
    // download with the digest that was computed. An added or reworded line fails here.
    EXPECT_EQ(log, "[norva] app_data_dir = " + app_data.string() + "\n" + "[norva] mermaid_dir = " +
                       (app_data / "mermaid").string() + "\n" + "[norva] mermaid 下载完成: " + target.string() +
                       " (sha256=" + script_sha256 + ")\n");

    // A trailing "/" is skipped: the last non-empty segment names the file.
    auto again = files::download_mermaid(server.base() + "mirror/mermaid.min.js/", app_data, sources, assets);
    ASSERT_TRUE(again) << again.error();
    // The name comes out as mermaid.min.js again, so this download replaces the file saved by the
    // first one.
    EXPECT_EQ(*again, target.string());
}

// The request itself succeeds here, so the refusal can only come from the digest. It must stop
// both effects of a download: the file on disk and the entry in the asset scope.
TEST_F(Downloads, RefusesAScriptWhoseDigestIsNotPinned)
{
    auto refused = files::download_mermaid(server.base() + "lib/other.js", app_data, sources, assets);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), StartsWith("Mermaid 文件校验失败"));
    EXPECT_THAT(refused.error(), HasSubstr("SHA-256"));
    EXPECT_FALSE(fs::exists(app_data / "mermaid" / "other.js"));
    EXPECT_FALSE(assets.is_allowed((app_data / "mermaid" / "other.js").string()));
}

TEST_F(Downloads, FailedRequestsWriteNothing)
{
    // `prefix` tells the stage that failed, asking for the file or reading its body. `detail` is
    // looked for anywhere in the message, because the rest of the wording is not this program's to
    // fix.
    struct Case {
        std::string path;
        std::string prefix;
        std::string detail;
    };
    for (const Case& c : std::vector<Case>{
             {"missing.js", "下载失败: ", "404"},
             {"stall.js", "下载失败: ", "timed out"},
             {"to-http.js", "下载失败: ", "Protocol \"http\""},  // the script follows redirects to https only
             {"short.js", "读取下载内容失败: ", ""},
         }) {
        // stall.js makes this call last the full 1500 ms set in SetUp, while the other cases
        // return at once.
        auto failed = files::download_mermaid(server.base() + c.path, app_data, sources, assets);
        ASSERT_FALSE(failed) << c.path;
        EXPECT_THAT(failed.error(), StartsWith(c.prefix)) << c.path;
        EXPECT_THAT(failed.error(), HasSubstr(c.detail)) << c.path;
        // The listing would throw without the folder, so this also shows that the cache folder is
        // made before the request and stays behind empty.
        EXPECT_TRUE(folder_names(app_data / "mermaid").empty()) << c.path;
    }

    fs::path save = root / "save";
    fs::create_directories(save);
    // One request is answered with an error and the other stops part-way. The folder exists
    // beforehand, so anything left in it would come from the failed download.
    for (const char* path : {"files/missing.bin", "files/short.bin"}) {
        auto failed = files::download_file(server.base() + path, save.string(), sources, facts({}));
        ASSERT_FALSE(failed) << path;
        EXPECT_TRUE(folder_names(save).empty()) << path;  // no partial or temporary file
    }
}

// The order tried is: the given folder, the executable's folder, Downloads under USERPROFILE,
// Downloads under HOMEDRIVE plus HOMEPATH, then the current folder. The steps share files and
// environment, so each takes away what the one before relied on.
TEST_F(Downloads, DownloadFileChoosesItsFolderAlongTheChain)
{
    const std::string url = server.base() + "files/update.bin";
    fs::path exe = root / "app";
    fs::create_directories(exe);
    fs::path profile = root / "profile";
    fs::path drive_home = root / "drivehome";

    // An explicit folder that does not exist yet is created.
    fs::path nested = root / "a" / "b";
    ::testing::internal::CaptureStderr();
    // The executable's folder is known and usable here, yet the given folder wins.
    auto saved = files::download_file(url, nested.string(), sources, facts(exe));
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, (nested / "update.bin").string());
    EXPECT_EQ(read_all(nested / "update.bin"), "new version bytes");
    // The count is the length of the body: "new version bytes" has 17 characters.
    EXPECT_EQ(log, "[norva] R137: 下载完成 " + (nested / "update.bin").string() + " (17 bytes)\n");

    // No folder given: beside the executable when that folder takes a file (the probe is gone again).
    std::ofstream(exe / "update.bin") << "old";
    saved = files::download_file(url, std::nullopt, sources, facts(exe));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, (exe / "update.bin").string());
    // The older file of the same name is replaced, not kept beside the new one under another name.
    EXPECT_EQ(read_all(exe / "update.bin"), "new version bytes");
    // One name in the listing covers both the write probe and any temporary file of the download.
    EXPECT_EQ(folder_names(exe), std::vector<std::string>{"update.bin"});

    // The executable's folder unusable (here a file stands where it should be): the user's
    // Downloads folder, created when missing.
    fs::path not_a_folder = root / "exe-file";
    std::ofstream(not_a_folder) << "x";
    env.vars["USERPROFILE"] = profile.string();
    saved = files::download_file(url, "", sources, facts(not_a_folder));
    ASSERT_TRUE(saved) << saved.error();
    // Neither the profile folder nor its Downloads folder existed, so both are created on the way.
    EXPECT_EQ(*saved, (profile / "Downloads" / "update.bin").string());

    // Without a profile: the drive and home path joined.
    env.vars.erase("USERPROFILE");
    // The two values are joined as plain text with no separator: ".../drive" and "home" give
    // ".../drivehome". On Windows the home path brings its own leading backslash.
    env.vars["HOMEDRIVE"] = (root / "drive").string();
    env.vars["HOMEPATH"] = "home";
    saved = files::download_file(url, std::nullopt, sources, facts(std::nullopt));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, (root / "drivehome" / "Downloads" / "update.bin").string());

    // Nothing else: the current folder.
    env.vars.clear();
    // The current folder belongs to the whole process, so it is remembered here and put back right
    // after the call.
    auto cwd = fs::current_path();
    fs::path here = root / "cwd";
    fs::create_directories(here);
    fs::current_path(here);
    saved = files::download_file(url, std::nullopt, sources, facts(std::nullopt));
    // Restored before the assertion, which may leave the test early. Otherwise later tests would
    // run in, and TearDown would delete, the folder the process stands in.
    fs::current_path(cwd);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, (here / "update.bin").string());

    // A given folder that cannot be made.
    auto failed = files::download_file(url, (not_a_folder / "sub").string(), sources, facts(exe));
    // A regular file stands where the parent folder should be, so creation must fail. The
    // executable's folder is usable, but a folder the caller named has no fallback.
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error(), StartsWith("创建保存目录失败: "));

    // A name that is empty once "/" and "\" are taken out.
    failed = files::download_file(server.base() + "files/", root.string(), sources, facts(exe));
    ASSERT_FALSE(failed);
    // Here the trailing "/" is not skipped as in download_mermaid: the name does not fall back to
    // "files".
    EXPECT_EQ(failed.error(), "文件名解析为空");
}

TEST_F(Downloads, DownloadFileTakesTheProgramsModeAndLogsARefusalAsSuch)
{
    const std::string url = server.base() + "files/update.bin";
    const fs::path target = root / "update.bin";

    // A signature that does not verify: logged as refused, nothing written.
    ::testing::internal::CaptureStderr();
    // Passing a signature turns the check on. The calls that leave this argument out save the same
    // bytes unchecked.
    auto refused = files::download_file(url, root.string(), sources, facts(std::nullopt), std::string());
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "下载失败: 签名校验失败");
    // The log gives all 17 bytes, so the body is fetched completely before the signature is
    // checked, and the target is named although it is never written.
    EXPECT_EQ(log, "[norva] R137: 签名校验失败，未保存 " + target.string() + " (17 bytes)\n");
    EXPECT_FALSE(fs::exists(target));

    // The saved file gets the running program's mode, also over an older file of another mode.
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms(0600));
    // The fourth value, the program's own path, is left unknown; the fifth is the mode to give the
    // saved file.
    files::SaveFolderFacts with_mode{std::nullopt, env, 77, std::nullopt, 0750};
    auto saved = files::download_file(url, root.string(), sources, with_mode);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(static_cast<int>(fs::status(target).permissions()), 0750);
    // Without a known mode the file keeps the one it was saved with.
    fs::permissions(target, fs::perms(0640));
    saved = files::download_file(url, root.string(), sources, facts(std::nullopt));
    ASSERT_TRUE(saved) << saved.error();
    // 0640 differs from the 0750 of the previous save, so the mode must have been taken over from
    // the file being replaced.
    EXPECT_EQ(static_cast<int>(fs::status(target).permissions()), 0640);
}

TEST_F(Downloads, CanWriteDirProbesFoldersOnly)
{
    std::ofstream(root / "file.txt") << "x";
    EXPECT_TRUE(files::can_write_dir(root.string(), 77));
    // A successful probe removes its own file, whose name ends in the number passed in.
    EXPECT_FALSE(fs::exists(root / ".norva_write_probe_77"));
    EXPECT_FALSE(files::can_write_dir((root / "file.txt").string(), 77));
    // Probing does not create the folder: a missing one simply counts as not writable.
    EXPECT_FALSE(files::can_write_dir((root / "missing").string(), 77));
    // The probe's name taken by a folder: no probe can be written.
    fs::create_directories(root / ".norva_write_probe_78");
    EXPECT_FALSE(files::can_write_dir(root.string(), 78));
}

// The steps build on each other in one folder: no folder, an empty one, wrong names, a wrong
// digest, the right file, then a swapped one.
TEST_F(Downloads, MermaidCacheServesOnlyThePinnedFileWithThePinnedDigest)
{
    const auto& pinned = sources.mermaid_sha256;
    EXPECT_FALSE(files::get_mermaid_cache(app_data, assets, pinned));  // no folder
    fs::path dir = app_data / "mermaid";
    fs::create_directories(dir);
    EXPECT_FALSE(files::get_mermaid_cache(app_data, assets, pinned));  // empty folder
    // Other scripts with "mermaid" in the name are never taken, even with the pinned content.
    for (auto name : {"notes.txt", "Mermaid.js", "mermaid-evil.js", "x.mermaid.js"})
        std::ofstream(dir / name) << script;
    EXPECT_FALSE(files::get_mermaid_cache(app_data, assets, pinned));

    // A changed copy under the pinned name is refused at every load, and nothing is admitted.
    std::ofstream(dir / "mermaid.min.js") << script << "fetch('https://example.invalid/' + document.cookie);\n";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(files::get_mermaid_cache(app_data, assets, pinned));
    // Unlike a missing file, a file with the wrong digest is also written to the log, so it can be
    // told apart from an empty cache.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("mermaid 缓存校验失败"));
    EXPECT_FALSE(assets.is_allowed((dir / "mermaid.min.js").string()));

    // Opening for output empties the old content first, and the temporary stream closes at the end
    // of the statement, so the bytes are on disk before the next line reads them.
    std::ofstream(dir / "mermaid.min.js") << script;
    auto found = files::get_mermaid_cache(app_data, assets, pinned);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (dir / "mermaid.min.js").string());
    // Finding the file is what admits it: nothing was downloaded in this test.
    EXPECT_TRUE(assets.is_allowed(*found));
    // Admission goes by file and not by folder. The neighbours hold the same pinned bytes and
    // still stay out.
    for (auto name : {"Mermaid.js", "mermaid-evil.js", "x.mermaid.js"})
        EXPECT_FALSE(assets.is_allowed((dir / name).string())) << name;

    // Swapped after it was admitted: the next load checks again.
    std::ofstream(dir / "mermaid.min.js") << "alert(1)";
    EXPECT_FALSE(files::get_mermaid_cache(app_data, assets, pinned));
}

TEST_F(Downloads, AnswersPastTheSizeBoundAreCutOffAndWriteNothing)
{
    // Twice the bound of 100000 set below, so each request must be stopped.
    const std::string big(200'000, 'x');
    server.route("/lib/big/mermaid.min.js", {200, big});
    // Served without announcing its length, so the bound cannot be checked in advance and the
    // bytes must be counted as they arrive. Both replies have to end in the same message.
    server.route("/lib/unannounced/mermaid.min.js", {200, big, "", false, false, true});
    server.route("/files/big.bin", {200, big});
    sources.mermaid_max_bytes = 100'000;
    sources.file_max_bytes = 100'000;
    for (auto path : {"lib/big/mermaid.min.js", "lib/unannounced/mermaid.min.js"}) {
        auto failed = files::download_mermaid(server.base() + path, app_data, sources, assets);
        ASSERT_FALSE(failed) << path;
        // This body would fail the digest as well. The size message shows that the bound is
        // applied first, while reading.
        EXPECT_EQ(failed.error(), "读取下载内容失败: the answer is larger than 100000 bytes") << path;
        EXPECT_TRUE(folder_names(app_data / "mermaid").empty()) << path;
    }
    fs::path save = root / "save";
    auto failed = files::download_file(server.base() + "files/big.bin", save.string(), sources, facts({}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "读取下载内容失败: the answer is larger than 100000 bytes");
    // The test never made this folder, so the failed download must have created it; the listing
    // would throw otherwise.
    EXPECT_TRUE(folder_names(save).empty());
    // At the bound exactly, the answer is whole.
    sources.file_max_bytes = big.size();
    // 200000 bytes under a bound of 200000 are accepted: only a longer answer is cut off.
    EXPECT_TRUE(files::download_file(server.base() + "files/big.bin", save.string(), sources, facts({})));
}

TEST_F(Downloads, ASignedPackageMustNameTheOfferedVersionAndNeverReplaceTheRunningProgram)
{
    // Reads from the source tree, so the test does not depend on the folder it is started in.
    auto fixture = [](const std::string& name) {
        return read_all(fs::path(NORVA_SOURCE_DIR) / "tests/native/fixtures/minisign" / name);
    };
    const std::string package = fixture("package.bin");
    // The key and the signatures are handed over as base64 of the entire minisign file, not of the
    // bare key bytes.
    sources.pubkey = files::base64_encode(fixture("a.pub"));
    server.route("/files/package.bin", {200, package});
    // The same package under the program's own file name, so that the last part of the test can
    // fail on nothing but the name.
    server.route("/files/norva", {200, package});
    const std::string url = server.base() + "files/package.bin";
    const std::string signed_999 = files::base64_encode(fixture("legacy.minisig"));     // version:9.9.9
    const std::string signed_998 = files::base64_encode(fixture("old_version.minisig"));  // version:9.9.8
    fs::path save = root / "save";

    struct Case {
        std::string signature;
        std::optional<std::string> version;
        std::string error;  // empty: saved
    };
    // The first three signatures fit the package but not the offer: 9.9.8 signed against 9.9.9
    // offered, the reverse, and no version offered at all. The running version is still 1.0.0, so
    // no case fails for being too old. Only agreement of signature and offer saves the file.
    for (const Case& c : std::vector<Case>{
             {signed_998, "9.9.9", "下载失败: 签名的版本与提供的版本不符"},
             {signed_999, "9.9.8", "下载失败: 签名的版本与提供的版本不符"},
             {signed_999, std::nullopt, "下载失败: 签名的版本与提供的版本不符"},
             {"", "9.9.9", "下载失败: 签名校验失败"},
             {signed_999, "9.9.9", ""},
         }) {
        // Each case starts without the folder, so the files found afterwards come from that case
        // alone.
        fs::remove_all(save);
        auto got = files::download_file(url, save.string(), sources, facts({}), c.signature, c.version);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(read_all(save / "package.bin"), package);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
            EXPECT_TRUE(folder_names(save).empty()) << c.error;
        }
    }

    // A package of a version not newer than the running one is refused, whatever its
    // signature says.
    for (const std::string running : {"9.9.9", "10.0.0", "v9.9.9"}) {
        // The same version, a higher one and the same one written with "v". 10.0.0 shows that the
        // parts are compared as numbers: as text it would sort before 9.9.9.
        sources.running_version = running;
        fs::remove_all(save);
        auto older = files::download_file(url, save.string(), sources, facts({}), signed_999, "9.9.9");
        ASSERT_FALSE(older) << running;
        EXPECT_EQ(older.error(), "下载失败: 版本 9.9.9 不比当前版本 " + running + " 新");
        EXPECT_FALSE(fs::exists(save / "package.bin"));
    }
    sources.running_version = "9.9.8";
    auto newer = files::download_file(url, save.string(), sources, facts({}), signed_999, "9.9.9");
    ASSERT_TRUE(newer) << newer.error();
    // A version that cannot be read counts as not newer. The signature names 9.9.9 and does not
    // fit "nine" either, so the message shows that the comparison with the running version comes
    // first.
    auto unreadable = files::download_file(url, save.string(), sources, facts({}), signed_999, "nine");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "下载失败: 版本 nine 不比当前版本 9.9.8 新");

    // A manifest naming the running program's own file: refused before anything is fetched,
    // by whichever path the program is reached.
    fs::path exe = root / "app";
    fs::create_directories(exe);
    std::ofstream(exe / "norva") << "running";
    fs::create_symlink(exe, root / "app-link");
    for (const auto& exe_path : {exe / "norva", root / "app-link" / "norva"}) {
        // The running version is 9.9.8 by now, so the version check would let the package through.
        // The second path reaches the same file through a linked folder, so comparing the two
        // paths as text would miss it.
        files::SaveFolderFacts running{exe, env, 77, exe_path};
        auto refused = files::download_file(server.base() + "files/norva", std::nullopt, sources, running, signed_999, "9.9.9");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "保存文件失败: 不能覆盖正在运行的程序");
        EXPECT_EQ(read_all(exe / "norva"), "running");
    }
}

TEST_F(Downloads, CacheFolderIsReportedAndCreatedOnRequest)
{
    auto path = files::get_cache_dir(app_data);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (app_data / "mermaid").string());
    // Asking for the path only works it out; nothing is created until ensure_cache_dir is called,
    // which then makes the parent as well.
    EXPECT_FALSE(fs::exists(app_data));
    auto made = files::ensure_cache_dir(app_data);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, *path);
    EXPECT_TRUE(fs::is_directory(*made));

    fs::path blocked = root / "blocked";
    std::ofstream(blocked) << "a file where the folder should be";
    // Here the application-data folder itself is a regular file, so nothing can be created under
    // it.
    auto failed = files::ensure_cache_dir(blocked);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error(), StartsWith("创建缓存目录失败: "));
    EXPECT_EQ(files::get_cache_dir("").error(), "获取应用数据目录失败: the application-data folder is not known");
}

TEST(DownloadSources, ComeFromTheConfiguration)
{
    auto sources = files::download_sources(fw::builtin_config());
    // The added "/" ends the host name. Without it, a longer host name starting with the same text
    // would match the prefix too.
    EXPECT_EQ(sources.maker_prefix, fw::builtin_config().maker_site + "/");
    ASSERT_EQ(sources.mermaid_prefixes.size(), 3u);
    EXPECT_EQ(sources.mermaid_prefixes[0], sources.maker_prefix);
    for (const auto& prefix : sources.mermaid_prefixes)
        EXPECT_THAT(prefix, StartsWith("https://"));
    ASSERT_FALSE(sources.mermaid_sha256.empty());
    EXPECT_EQ(sources.mermaid_timeout, std::chrono::seconds(10));
    EXPECT_EQ(sources.file_timeout, std::chrono::seconds(60));

    auto text = fw::builtin_config().raw.dump();
    auto broken = Json::parse(text);
    // Dumping and parsing gave a separate copy, so the built-in configuration stays as it is. One
    // malformed digest must make the whole configuration be refused, long before a download would
    // use it.
    broken["sites"]["mermaidSha256"] = {"not-a-digest"};
    EXPECT_FALSE(fw::parse_config(broken.dump()));
}

}  // namespace
