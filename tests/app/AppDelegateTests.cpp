/*
 * Runs the launch and a crash in forked children and reads their exit status: the app delegate's
 * launch must configure the crash reporter, its scene configuration must match the manifest, and a
 * segfault must leave one report naming signal 11.
 */
#include "app/AppDelegate.h"
#include "kit/analytics/CrashReporter.h"
#include "kit/foundation/FileManager.h"
#include "tests/app/AppEnvironment.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <gtest/gtest.h>

using namespace vexo;

TEST(AppDelegate, launchingConfiguresTheCrashReporterAndNamesTheSceneConfiguration)
{
    test::AppEnvironment environment;
    AppDelegate delegate;
    // The crash reporter is configured once per process: launch in a child of our own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports only through its exit status, because a gtest failure inside the child
        // would not reach the parent's results; _exit skips the cleanup the child inherited from
        // the parent.
        const bool launched = delegate.applicationDidFinishLaunchingWithOptions(kit::Application::shared(), {});
        ::_exit(launched && kit::CrashReporter::isConfigured() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal fails here, since WIFEXITED is then false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    kit::SceneSession session("id", kit::windowApplicationSceneRole);
    const auto configuration = delegate.applicationConfigurationForConnectingSceneSession(kit::Application::shared(), session, {});
    EXPECT_EQ(configuration.name, "Default Configuration");
    EXPECT_EQ(configuration.role, kit::windowApplicationSceneRole);
    const auto manifest = kit::Application::sceneConfigurationFromManifest("Default Configuration", kit::windowApplicationSceneRole);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->delegateClassName, "SceneDelegate");
    EXPECT_EQ(manifest->storyboardName, "Main");
}

TEST(CrashReporter, aCrashLeavesAReportInTheAppsDataFolder)
{
    test::TempHome home;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The report must be on disk before the signal ends the child; the _exit that follows runs
        // only if the signal does not end it.
        kit::CrashReporter::configure();
        ::raise(SIGSEGV);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    const auto reports = kit::FileManager::defaultManager().contentsOfDirectory(kit::CrashReporter::reportsFolder());
    ASSERT_TRUE(reports);
    // Exactly one report: the temporary home starts with an empty reports folder.
    ASSERT_EQ(reports->size(), 1u);
    const auto text = kit::FileManager::defaultManager().contentsAtPath(kit::CrashReporter::reportsFolder() + "/" + reports->front());
    ASSERT_TRUE(text);
    const std::string report(text->begin(), text->end());
    EXPECT_NE(report.find("signal: 11"), std::string::npos) << report;
}
