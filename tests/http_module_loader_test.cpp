// The program's way to the HTTP client: the module found from the executable's own file, here a
// test program placed beside the built tovanel, and the clear failure a missing module gives.

#include <gtest/gtest.h>

#include "http/client_loader.h"
#include "http/fb.h"
#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/local_http_server.h"
#include "tests/support/page_recorder.h"
#include "tests/support/scratch_directory.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace {

constexpr const char* childVariable = "TOVANEL_LOADER_TEST_CHILD";

TEST(HttpModuleLoader, ModuleBesideTheProgramDownloadsAPage)
{
    testkit::LocalHttpServer server;
    server.get("/page.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<img src=\"a.png\">", "text/html");
    });
    server.start();
    testkit::ScratchDirectory scratch;

    http_client_module::startLoading();
    http_client_module::startLoading();  // a second start while the first may still run
    ASSERT_EQ(FB::HTTPOPEN(3, server.hostText()), 0);
    EXPECT_EQ(FB::HTTPOPEN(3, server.hostText()), -1);  // the module's own connection table
    testkit::PageRecorder page;
    const FB::GetResult result = FB::HTTPGET(3, "/page.html", page, 0, FB::ProxySetting{});
    EXPECT_TRUE(result.ok()) << result.detail();
    EXPECT_EQ(result.status(), 200);
    EXPECT_EQ(page.readBack, "<img src=\"a.png\">");
    EXPECT_EQ(testkit::readFile("work.html"), "<img src=\"a.png\">");
    EXPECT_EQ(FB::HTTPCLOSE(3), 0);
    EXPECT_EQ(FB::HTTPCLOSE(3), -1);
}

TEST(HttpModuleLoader, MissingModuleIsAFailureWithItsReason)
{
    testkit::ScratchDirectory scratch;
    const std::filesystem::path bin = scratch.path() / "bin";
    std::filesystem::create_directories(bin);
    const std::filesystem::path copy = bin / "loader-test";
    std::filesystem::copy_file("/proc/self/exe", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);

    const testkit::Finished child = testkit::runToEnd(
        {copy.string()},
        testkit::environmentWithout({}, {std::string(childVariable) + "=1"}),
        std::chrono::seconds(30));
    EXPECT_EQ(child.exitCode, 0) << child.output << child.errors;
    EXPECT_NE(child.output.find("kind: Other, stored: no, open: 0, close: 0"), std::string::npos)
        << child.output;
    // dlopen's own words, naming the module it looked for beside the copy.
    EXPECT_NE(child.output.find("reason: the HTTP client module could not be loaded: "),
              std::string::npos) << child.output;
    EXPECT_NE(child.output.find("libtovanel-http.so: cannot open shared object file"),
              std::string::npos) << child.output;
}

// The copy without its module: one download, and what came of it.
int runWithoutTheModule()
{
    http_client_module::startLoading();
    const int opened = FB::HTTPOPEN(1, "127.0.0.1:9");
    testkit::PageRecorder page;
    const FB::GetResult result = FB::HTTPGET(1, "/page.html", page, 0, FB::ProxySetting{});
    const int closed = FB::HTTPCLOSE(1);
    const FB::DownloadFailure* failed = result.failure();
    std::cout << "kind: "
              << (failed == nullptr                        ? "not a download failure"
                  : failed->kind == FB::FailureKind::Other ? "Other"
                                                           : "another")
              << ", stored: " << (std::filesystem::exists("work.html") ? "yes" : "no")
              << ", open: " << opened << ", close: " << closed << '\n'
              << "reason: " << result.detail() << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (std::getenv(childVariable) != nullptr)
        return runWithoutTheModule();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
