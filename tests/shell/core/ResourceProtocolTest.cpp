/*
 * Sends request paths to HandleResourceRequest against an install tree built in a temporary
 * folder, and checks both the response and the line it leaves in the log. The fixture creates the
 * files first and then starts logging at DEBUG, so the last line of quorlet.log belongs to the
 * latest file request. The remaining tests call MimeTypeForExtension and ResourceLogName directly,
 * the two rules behind the content types and the logged names.
 */
#include <gtest/gtest.h>

#include "shell/core/ResourceProtocol.h"
#include "shell/core/ShellLog.h"
#include "tests/shell/support/ShellTestSupport.h"

using namespace Vorn::Shell;
using ShellTest::LogEvents;

namespace {

const std::string kPrefix = "/resources/profiler/frontend/";

// The log is installed for the whole process and accepts one writer at a time, so it is removed
// before and after each test.
class ResourceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        UninstallShellLogForTesting();
        ShellTest::WriteFile(tree.FrontendFolder() / "index.html", "<html>start</html>");
        tree.WriteFrontendFile("assets/app.js", "console.log(1);");
        tree.WriteFrontendFile("assets/my file.css", "body{}");
        std::filesystem::create_directories(tree.FrontendFolder() / "folder");
        // A real file beside the frontend folder gives the escape tests something to hit, so their
        // 404 can't come from a target that isn't there.
        ShellTest::WriteFile(tree.ServerFolder() / "x", "secret");
        logFolder = dir.Path() / "log";
        std::filesystem::create_directories(logFolder);
        // Successful reads are logged at DEBUG and would leave no line at the default level.
        levelSwitch = InitShellLogging(logFolder, {"--log-level=DEBUG"});
    }
    void TearDown() override { UninstallShellLogForTesting(); }

    // The callback supplies the companion state, which appears only in the answer of the status
    // endpoint.
    ResourceResponse Request(const std::string& path)
    {
        return HandleResourceRequest(tree.ExecutableFolder(), path, [] { return std::string("ready"); });
    }
    // Reads the file again on each call. back() needs at least one line, which the start of
    // logging has already written.
    std::string LastEvent() const { return LogEvents(logFolder / "quorlet.log").back(); }

    ShellTest::TempDir dir;
    // Has to stay below dir: members are initialised in the order of declaration, and this one
    // uses the folder's path.
    ShellTest::InstallTree tree{dir.Path()};
    std::filesystem::path logFolder;
    std::shared_ptr<LogLevelSwitch> levelSwitch;
};

}  // namespace

TEST_F(ResourceFixture, ServesFrontendFilesWithTheirContentType)
{
    const ResourceResponse page = Request(kPrefix + "index.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/html");
    EXPECT_EQ(page.body, "<html>start</html>");
    EXPECT_FALSE(page.cacheControl.has_value());
    EXPECT_EQ(LastEvent(),
              "DEBUG event=\"resource_read_succeeded\" resource_name=\"index.html\" response_mime=\"text/html\"");

    const ResourceResponse script = Request(kPrefix + "assets/app.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.contentType, "text/javascript");
    EXPECT_EQ(script.body, "console.log(1);");

    // Escaped blank: decoded for the lookup, but the log name is withheld.
    const ResourceResponse style = Request(kPrefix + "assets/my%20file.css");
    EXPECT_EQ(style.status, 200);
    EXPECT_EQ(style.contentType, "text/css");
    EXPECT_EQ(LastEvent(),
              "DEBUG event=\"resource_read_succeeded\" resource_name=\"<redacted>\" response_mime=\"text/css\"");

    // Inner "." pieces and repeated separators vanish.
    EXPECT_EQ(Request(kPrefix + "assets/./app.js").status, 200);
    EXPECT_EQ(Request(kPrefix + "assets//app.js").status, 200);
}

// Each refusal gives the same 404 page, so the response doesn't tell why a path was turned down.
// The log has one reason for all of them and shows the name only if the path is plain.
TEST_F(ResourceFixture, RefusesPathsThatLeaveTheRootOrAreMalformed)
{
    struct Case {
        std::string path;
        std::string logName;
    };
    // Escapes are decoded before the path is judged: "a%2F..%2F..%2Fserver%2Fx" becomes
    // "a/../../server/x" and would reach the real file server/x. "a%2F..%2Fb" would end inside the
    // root and is refused all the same. "%zz" and a final "%" are broken escapes, "%ff" is not
    // UTF-8 and "%5C" is a backslash. A leading "." is refused, although inner ones are dropped.
    // The last path differs from the status endpoint by its closing slash.
    const std::vector<Case> cases = {
        {kPrefix + "../server/x", "<redacted>"},
        {kPrefix + "a%2F..%2Fb", "<redacted>"},
        {kPrefix + "a%2F..%2F..%2Fserver%2Fx", "<redacted>"},
        {kPrefix + "%zzindex.html", "<redacted>"},
        {kPrefix + "index.html%", "<redacted>"},
        {kPrefix + "%ff", "<redacted>"},
        {kPrefix + "a%5Cb", "<redacted>"},
        {kPrefix, "<redacted>"},
        {kPrefix + "./index.html", "<redacted>"},
        {kPrefix + "%2Fetc%2Fpasswd", "<redacted>"},
        {kPrefix + "missing.html", "missing.html"},
        {"/resources/profiler/server/x", "<redacted>"},
        {"/", "<redacted>"},
        {"/acp-startup-status/", "<redacted>"},
    };
    for (const Case& c : cases) {
        const ResourceResponse response = Request(c.path);
        EXPECT_EQ(response.status, 404) << c.path;
        EXPECT_EQ(response.contentType, "text/html") << c.path;
        EXPECT_EQ(response.body, "Not Found") << c.path;
        EXPECT_EQ(LastEvent(), "WARN event=\"resource_read_failed\" resource_name=\"" + c.logName +
                                   "\" reason=\"invalid_path\"")
            << c.path;
    }
}

// A folder passes the path check because it lies inside the root, and fails only when it is read.
// The reason in the log therefore differs while the status stays 404.
TEST_F(ResourceFixture, AFolderInsideTheRootIsAReadFailure)
{
    EXPECT_EQ(Request(kPrefix + "folder").status, 404);
    EXPECT_EQ(LastEvent(), "WARN event=\"resource_read_failed\" resource_name=\"folder\" reason=\"read_failed\"");
}

// The decision rests on where a link ends, not on where it lies: leak.html has a plain name inside
// the root, but its target is server/x.
TEST_F(ResourceFixture, LinksLeadingOutOfTheRootAreRefused)
{
    std::filesystem::create_symlink(tree.ServerFolder() / "x", tree.FrontendFolder() / "leak.html");
    EXPECT_EQ(Request(kPrefix + "leak.html").status, 404);
    EXPECT_EQ(LastEvent(), "WARN event=\"resource_read_failed\" resource_name=\"leak.html\" reason=\"invalid_path\"");

    // A link inside the root is fine.
    std::filesystem::create_symlink(tree.FrontendFolder() / "index.html", tree.FrontendFolder() / "alias.html");
    EXPECT_EQ(Request(kPrefix + "alias.html").status, 200);
}

TEST_F(ResourceFixture, AFrontendFolderThatIsALinkElsewhereServesNothing)
{
    const auto elsewhere = dir.Path() / "elsewhere";
    // The files stay complete and reachable through the link, so the 404 comes from where the root
    // really lies and not from missing content.
    std::filesystem::rename(tree.FrontendFolder(), elsewhere);
    std::filesystem::create_symlink(elsewhere, tree.FrontendFolder());
    EXPECT_EQ(Request(kPrefix + "index.html").status, 404);
    EXPECT_EQ(LastEvent(), "WARN event=\"resource_read_failed\" resource_name=\"index.html\" reason=\"invalid_path\"");
}

TEST_F(ResourceFixture, StatusEndpointAnswersTheCompanionStateWithoutLogging)
{
    // Logging has already written its first line, so the count is compared with its earlier value
    // and not with zero.
    const auto before = LogEvents(logFolder / "quorlet.log").size();
    for (const std::string path : {"/acp-startup-status"}) {
        const ResourceResponse response = Request(path);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.contentType, "application/json");
        // The state can change between two requests; no-store keeps caches from answering with an
        // old one.
        EXPECT_EQ(response.cacheControl, "no-store");
        EXPECT_EQ(response.body, "{\"status\":\"ready\"}");
    }
    EXPECT_EQ(LogEvents(logFolder / "quorlet.log").size(), before);
}

// Upper-case and unknown extensions, ".json" among them, fall back to text/html. A dot in a folder
// name doesn't count: "/a.b/noext" has no extension.
TEST(ResourceNames, MimeTypesByExactLowerCaseExtension)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/app.js", "text/javascript"}, {"/a/s.css", "text/css"},     {"/a/i.svg", "image/svg+xml"},
        {"/a/i.png", "image/png"},        {"/a/p.html", "text/html"},   {"/a/m.wasm", "application/wasm"},
        {"/a/APP.JS", "text/html"},       {"/a/noext", "text/html"},    {"/a.b/noext", "text/html"},
        {"/a/data.json", "text/html"},
    };
    for (const auto& [path, mime] : cases) {
        EXPECT_EQ(MimeTypeForExtension(path), mime) << path;
    }
}

// The log name is the last piece of the path, and nullopt is what the log shows as "<redacted>".
// This rule is stricter than the lookup: "a//b" gets no name, although a doubled separator is
// served.
TEST(ResourceNames, LogNameOnlyForPlainPaths)
{
    EXPECT_EQ(ResourceLogName(kPrefix + "assets/app.js"), "app.js");
    EXPECT_EQ(ResourceLogName(kPrefix + "a-b_c.d"), "a-b_c.d");
    EXPECT_EQ(ResourceLogName(kPrefix), std::nullopt);
    EXPECT_EQ(ResourceLogName(kPrefix + "../x"), std::nullopt);
    EXPECT_EQ(ResourceLogName(kPrefix + "a//b"), std::nullopt);
    EXPECT_EQ(ResourceLogName(kPrefix + "a/"), std::nullopt);
    EXPECT_EQ(ResourceLogName(kPrefix + "a%20b"), std::nullopt);
    EXPECT_EQ(ResourceLogName("/other/prefix/a.js"), std::nullopt);
}
