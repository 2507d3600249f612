/*
 * Tests how CommandLine::parse turns flags and an optional JSON config file into a Config. It
 * covers the defaults, the XDG-based data folder, flags overriding file values and every refused
 * input. ConfigFile writes a test's JSON to a unique temporary file and deletes it when it goes
 * out of scope. parse returns something that converts to bool, with value() for the Config and
 * error() for a message when it fails.
 */
#include "backend/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using vexo::backend::CommandLine;
using vexo::backend::Config;

namespace {

// Owns a temporary file that holds the given text for as long as the object lives.
class ConfigFile {
public:
    explicit ConfigFile(const std::string& text)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexo-config-XXXXXX").string();
        // mkstemp rewrites the XXXXXX in place, which is why the string's mutable buffer is passed
        // in. The descriptor is closed because the file is rewritten by name.
        const int fd = ::mkstemp(pattern.data());
        ::close(fd);
        m_path = pattern;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before parse reads it.
        std::ofstream(m_path) << text;
    }
    ~ConfigFile() { std::filesystem::remove(m_path); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

}

TEST(CommandLine, defaultsRunOnLoopbackWithTheBuiltInKey)
{
    // No arguments and no file, so every field must come from the defaults.
    const auto config = CommandLine::parse({});
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config.value().listen.toString(), "127.0.0.1:8080");
    EXPECT_EQ(config.value().publicURL, ""); // derived from the address really listened on
    EXPECT_EQ(config.value().apiKey, "4z9f1pxeq3o432w7da85finb5zt4k08");
    EXPECT_EQ(config.value().retentionSeconds, 86400);
    EXPECT_EQ(config.value().maxUploadBytes, 10u * 1024 * 1024);
    EXPECT_EQ(config.value().searchEngines.size(), 4u);
    EXPECT_EQ(config.value().status.latestAppVersion, "1.0");
    EXPECT_FALSE(config.value().status.showAds);
}

TEST(CommandLine, defaultDataFolderFollowsXDGDataHome)
{
    // getenv's pointer can be invalidated by setenv, so its text is copied first.
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    // With XDG_DATA_HOME set, the folder name is appended to it.
    EXPECT_EQ(Config::defaultDataDir(), "/srv/data/vexo-backend");
    ::unsetenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // The HOME fallback can only be checked where HOME is set and non-empty.
    if (home && *home) {
        EXPECT_EQ(Config::defaultDataDir(), std::string(home) + "/.local/share/vexo-backend");
    }
    if (old)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(CommandLine, flagsOverrideTheConfigFile)
{
    // Sets almost every key, so the next checks can tell file values from defaults.
    const ConfigFile file(R"({
        "listen": "127.0.0.1:9000", "public_url": "https://img.example/", "data_dir": "/tmp/a",
        "api_key": "file-key", "retention_seconds": 60, "max_upload_bytes": 1000, "sweep_interval_seconds": 0.5,
        "status": { "app_url": "https://a.example", "check_for_updates": true, "latest_app_version": "2.1" },
        "search_engines": { "Only": "https://s.example/?u={u}" },
        "tls_cert": "/srv/a.pem", "tls_key": "/srv/a.key", "min_free_bytes": 0
    })");
    const auto fromFile = CommandLine::parse({ "--config", file.path() });
    ASSERT_TRUE(fromFile) << fromFile.error();
    EXPECT_EQ(fromFile.value().listen.port, 9000);
    EXPECT_EQ(fromFile.value().apiKey, "file-key");
    EXPECT_EQ(fromFile.value().maxUploadBytes, 1000u);
    EXPECT_EQ(fromFile.value().minFreeBytes, 0u);
    EXPECT_EQ(fromFile.value().sweepIntervalSeconds, 0.5);
    EXPECT_EQ(fromFile.value().status.appURL, "https://a.example");
    EXPECT_EQ(fromFile.value().status.appShareURL, "https://vexo.example/app"); // untouched keys keep defaults
    EXPECT_TRUE(fromFile.value().status.checkForUpdates);
    ASSERT_EQ(fromFile.value().searchEngines.size(), 1u);
    EXPECT_EQ(fromFile.value().searchEngines.front().name, "Only");

    // Mixes the "--flag value" and "--flag=value" forms. A bracketed IPv6 host with port 0 is
    // accepted.
    const auto overridden = CommandLine::parse({ "--config", file.path(), "--listen", "[::1]:0", "--public-url=http://127.0.0.1:1",
        "--data-dir", "/tmp/b", "--api-key", "flag-key", "--retention", "2.5", "--tls-cert", "/srv/b.pem", "--tls-key=/srv/b.key",
        "--min-free-bytes", "1073741824" });
    ASSERT_TRUE(overridden) << overridden.error();
    EXPECT_EQ(overridden.value().listen.host, "::1");
    EXPECT_EQ(overridden.value().listen.port, 0);
    EXPECT_EQ(overridden.value().publicURL, "http://127.0.0.1:1");
    EXPECT_EQ(overridden.value().dataDir, "/tmp/b");
    EXPECT_EQ(overridden.value().apiKey, "flag-key");
    // Retention takes fractional seconds.
    EXPECT_EQ(overridden.value().retentionSeconds, 2.5);
    EXPECT_EQ(overridden.value().tlsCertificateFile, "/srv/b.pem");
    EXPECT_EQ(overridden.value().tlsKeyFile, "/srv/b.key");
    // 1073741824 is 2^30 bytes, one GiB.
    EXPECT_EQ(overridden.value().minFreeBytes, 1073741824u);
}

TEST(CommandLine, refusesBadArgumentsAndSettings)
{
    // An empty fileText means the case uses flags alone.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string fileText;
    } cases[] = {
        { "unknown flag", { "--port", "1" }, "" },
        { "flag without value", { "--listen" }, "" },
        { "listen without port", { "--listen", "127.0.0.1" }, "" },
        { "port out of range", { "--listen", "127.0.0.1:70000" }, "" },
        { "bare IPv6", { "--listen", "::1:80" }, "" },
        { "retention not a number", { "--retention", "soon" }, "" },
        { "retention zero", { "--retention", "0" }, "" },
        { "public URL not http", { "--public-url", "ftp://a.example" }, "" },
        { "public URL relative", { "--public-url", "/images" }, "" },
        { "empty key", { "--api-key", "" }, "" },
        { "missing file", { "--config", "/nonexistent/vexo.json" }, "" },
        { "file not JSON", {}, "{ listen: 1" },
        { "file not an object", {}, "[1, 2]" },
        { "unknown key", {}, R"({"listen_address": "127.0.0.1:1"})" },
        { "wrong type", {}, R"({"retention_seconds": "60"})" },
        { "status wrong type", {}, R"({"status": {"show_ads": "no"}})" },
        { "status unknown key", {}, R"({"status": {"ads": false}})" },
        { "engine without placeholder", {}, R"({"search_engines": {"A": "https://a.example/"}})" },
        { "engine not http", {}, R"({"search_engines": {"A": "javascript:{u}"}})" },
        { "no engines", {}, R"({"search_engines": {}})" },
        { "upload limit zero", {}, R"({"max_upload_bytes": 0})" },
        { "reserve negative", {}, R"({"min_free_bytes": -1})" },
        { "reserve not a number", { "--min-free-bytes", "1G" }, "" },
        { "certificate without key", { "--tls-cert", "/etc/hostname" }, "" },
        { "key without certificate", {}, R"({"tls_key": "/etc/hostname"})" },
        { "certificate not a string", {}, R"({"tls_cert": 1, "tls_key": "k"})" },
    };
    for (const auto& testCase : cases) {
        std::vector<std::string> arguments = testCase.arguments;
        // The optional keeps the file alive until parse has finished with it later in this loop
        // pass.
        std::optional<ConfigFile> file;
        // A file case gets "--config" and the path put in front, so the case's own flags are read
        // after the file.
        if (!testCase.fileText.empty()) {
            file.emplace(testCase.fileText);
            arguments.insert(arguments.begin(), { "--config", file->path() });
        }
        const auto config = CommandLine::parse(arguments);
        EXPECT_FALSE(config) << testCase.what;
        // error() is read only on failure, and each failure must carry a message.
        if (!config) {
            EXPECT_FALSE(config.error().empty()) << testCase.what;
        }
    }
}
